/*
 * The bus plan the three bundled examples share: who they are, where each
 * one posts, and the masks that let each see what it needs. Copy it along
 * with an example, and give your own plugins IDs and topics of their own.
 *
 * Classes. The examples' events travel in class 0 (EVENT_CLASS_0, matched
 * against SubscriptionMasks[0]) and their requests in class 1
 * (EVENT_CLASS_1, SubscriptionMasks[1]), so that a mask for one kind can
 * never admit the other.
 *
 * Addresses. The top byte is 0x01 for every example record and the low 24
 * bits carry one bit per topic. Before matching, the core turns an Address
 * into a pattern, moving the top byte up for events and down for requests:
 *
 *   event   Address 0x010000tt  ->  pattern 0x020000tt   (deliveryPattern)
 *   request Address 0x010000tt  ->  pattern 0x008000tt   (requestPattern)
 *
 * A plugin gets a record when every bit of the pattern is also set in its
 * mask for a class the record carries. So EXAMPLE_EVENTS(topics) is the mask
 * that admits events on those topics, and EXAMPLE_REQUESTS(topics) the mask
 * that admits requests on them.
 */
#ifndef EXAMPLE_BUS_PLAN_H
#define EXAMPLE_BUS_PLAN_H

#define EXAMPLE_ADDRESS(topic) (0x01000000u | (topic))
#define EXAMPLE_EVENTS(topics) (0x02000000u | (topics))
#define EXAMPLE_REQUESTS(topics) (0x00800000u | (topics))

#define EXAMPLE_EVENT_CLASS EVENT_CLASS_0   /* SubscriptionMasks[0] */
#define EXAMPLE_REQUEST_CLASS EVENT_CLASS_1 /* SubscriptionMasks[1] */

#define TOPIC_BEAT 0x000001u         /* events: the heartbeat's periodic beat */
#define TOPIC_ECHO_REQUEST 0x000002u /* requests: asking the echo */
#define TOPIC_ECHO_ANSWER 0x000004u  /* events: the echo's answers */
#define TOPIC_ECHO_NOTICE 0x000008u  /* events: the echo's release notices */

/* Plugin IDs: four ASCII letters, readable in a hex dump and in the
 * monitor's lines. Nonzero, because Source 0 marks a request; top bit clear,
 * so none can be CORE_ID. */
#define HEARTBEAT_ID 0x42454154u /* "BEAT" */
#define ECHO_ID 0x4543484Fu      /* "ECHO" */
#define MONITOR_ID 0x4D4F4E49u   /* "MONI" */

/* The heartbeat's request handle. A handle names a conversation, chosen by
 * the requester: deriving it from our own ID keeps other requesters off it. */
#define HEARTBEAT_HANDLE HEARTBEAT_ID

#endif /* EXAMPLE_BUS_PLAN_H */
