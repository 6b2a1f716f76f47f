#!/usr/bin/env python3
"""mqtt-count.py SUBFILE LOG: what a subscriber got (mosquitto_sub -v output of
rx/lines, tx/lines and rx/backfill) against the text log: lines received,
distinct sequence numbers, gaps, repeats, texts that differ from the log."""
import json, re, sys

sub, log = sys.argv[1], sys.argv[2]
seen = {}
messages = repeats = 0
with open(sub, encoding="utf-8", errors="replace") as f:
    for line in f:
        topic, _, payload = line.rstrip("\n").partition(" ")
        if not re.search(r"/(rx|tx)/(lines|backfill)$", topic):
            continue
        messages += 1
        for item in json.loads(payload):
            if item["seq"] in seen:
                repeats += 1
            seen[item["seq"]] = item["text"]
texts = []
with open(log, encoding="latin-1") as f:
    for line in f:
        line = line.rstrip("\r\n")
        at = line.find("> ")
        texts.append(line[at + 2:] if at >= 0 else line)
gaps = [n for n in range(1, len(texts) + 1) if n not in seen]
differ = sum(1 for n, t in seen.items() if n <= len(texts) and t != texts[n - 1])
print(json.dumps({"log_lines": len(texts), "messages": messages, "distinct_seq": len(seen),
                  "missing": len(gaps), "first_missing": gaps[:5], "repeats": repeats,
                  "text_differs": differ}))
