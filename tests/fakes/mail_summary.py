#!/usr/bin/env python3
"""Reads one message recorded by smtp_fixture.py with Python's email package (policy default)
and prints what the tests compare, as JSON."""

import base64
import email
import email.policy
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    record = json.load(f)
message = email.message_from_bytes(base64.b64decode(record["data"]), policy=email.policy.default)
sender = message["From"].addresses
bodies = []
for entity in message.iter_parts() if message.is_multipart() else []:
    bodies.append({
        "type": entity.get_content_type(),
        "charset": entity.get_content_charset(),
        "filename": entity.get_filename(),
        "disposition": entity.get_content_disposition(),
        "cte": entity.get("Content-Transfer-Encoding", ""),
        "payload": base64.b64encode(entity.get_payload(decode=True)).decode(),
    })
print(json.dumps({
    "mail_from": record["mail_from"],
    "rcpt_tos": record["rcpt_tos"],
    "login": record["login"],
    "from_name": sender[0].display_name if sender else None,
    "from_addr": sender[0].addr_spec if sender else None,
    "from_count": len(sender),
    "to": [a.addr_spec for a in message["To"].addresses],
    "to_name": message["To"].addresses[0].display_name,
    "subject": str(message["Subject"]),
    "date": str(message["Date"]) if message["Date"] else None,
    "message_id": str(message["Message-ID"]) if message["Message-ID"] else None,
    "mime_version": str(message["MIME-Version"]) if message["MIME-Version"] else None,
    "content_type": message.get_content_type(),
    "defects": len(message.defects),
    "bodies": bodies,
}, ensure_ascii=False))
