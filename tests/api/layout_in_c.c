/* The interface header compiled as strict C99 (the build adds
 * -pedantic-errors), prototypes of the entry points included: a plugin
 * written in C sees this layout. */
#include <stddef.h>

#include "layout_table.h"
#include "zizuvavizav_plugin.h"

#define FIELD_IN_C(block, field, offset32, size32, offset64, size64) \
    (unsigned long)offsetof(block, field), (unsigned long)sizeof(((block *)0)->field),
#define BLOCK_IN_C(block, size32, size64) (unsigned long)sizeof(block),

const unsigned long zvLayoutInC[] = {ZV_LAYOUT_FIELDS(FIELD_IN_C) ZV_LAYOUT_BLOCKS(BLOCK_IN_C)};
const unsigned long zvLayoutInCCount = sizeof zvLayoutInC / sizeof zvLayoutInC[0];
