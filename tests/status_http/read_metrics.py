# Parses a Prometheus text exposition on standard input with the reference
# parser and prints its samples as JSON: one object per sample with the
# family's name and type, the sample's name, labels and value.
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

samples = []
for family in text_string_to_metric_families(sys.stdin.read()):
    for sample in family.samples:
        samples.append({"family": family.name, "type": family.type, "name": sample.name,
                        "labels": sample.labels, "value": sample.value})
print(json.dumps(samples))
