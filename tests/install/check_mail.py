#!/usr/bin/env python3
"""Checks a message that korvane -mail wrote against the JSON report of the same repositories.

    check_mail.py MESSAGE REPORT.json TO FROM

Parses the message with Python's email package: headers in ASCII within 78 characters, To and
From as given, a Date and a Message-ID, a multipart/alternative body whose text/plain part has
no line wider than 78 columns and whose text/html part is the HTML report, both decoding; and a
subject whose counts are the summary's. Prints what is wrong and exits 1, or exits 0.
"""
import email
import email.policy
import email.utils
import json
import re
import sys
import unicodedata


def columns(line):
    width = 0
    for ch in line:
        if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf"):
            continue
        width += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return width


def main():
    path, report_path, want_to, want_from = sys.argv[1:5]
    raw = open(path, "rb").read()
    summary = json.load(open(report_path))["summary"]
    problems = []

    head = raw.split(b"\n\n", 1)[0]
    for line in head.split(b"\n"):
        if len(line) > 78:
            problems.append("header line longer than 78: %r" % line)
        if any(b > 0x7E or (b < 0x20 and b != 0x09) for b in line):
            problems.append("header line not ASCII: %r" % line)

    msg = email.message_from_bytes(raw, policy=email.policy.default)
    if msg["MIME-Version"] != "1.0":
        problems.append("MIME-Version: %r" % msg["MIME-Version"])
    if msg["To"] != want_to:
        problems.append("To: %r" % msg["To"])
    if msg["From"] != want_from:
        problems.append("From: %r" % msg["From"])
    if not re.fullmatch(r"<[^<>@\s]+@[^<>@\s]+>", str(msg["Message-ID"] or "")):
        problems.append("Message-ID: %r" % msg["Message-ID"])
    try:
        email.utils.parsedate_to_datetime(str(msg["Date"]))
    except (TypeError, ValueError):
        problems.append("Date: %r" % msg["Date"])
    for name in ("Bcc", "Cc"):
        if msg[name] is not None:
            problems.append("an unexpected %s header" % name)

    subject = str(msg["Subject"])
    m = re.fullmatch(
        r"korvane: (\d+) of (\d+) repositor(?:y|ies) needs? attention(?: \u2014 (.*))?", subject
    )
    if not m:
        problems.append("Subject: %r" % subject)
    else:
        if int(m.group(1)) != summary["needs_action"] or int(m.group(2)) != summary["total"]:
            problems.append("Subject %r against the summary %r" % (subject, summary))
        words = {
            "operation in progress": "in_operation",
            "operations in progress": "in_operation",
            "conflicted": "conflicted",
            "dirty": "dirty",
            "ahead": "ahead",
            "behind": "behind",
            "stashed": "stashed",
            "unpushed": "unpushed",
            "error": "errors",
            "errors": "errors",
        }
        said = {}
        for item in (m.group(3) or "").split(", ") if m.group(3) else []:
            count, word = item.split(" ", 1)
            said[words[word]] = int(count)
        for key in ("in_operation", "conflicted", "dirty", "ahead", "behind", "stashed",
                    "unpushed", "errors"):
            if said.get(key, 0) != summary[key]:
                problems.append("Subject says %s %r, the summary %r" % (key, said.get(key), summary[key]))

    if msg.get_content_type() != "multipart/alternative":
        problems.append("Content-Type: %s" % msg.get_content_type())
    else:
        parts = list(msg.iter_parts())
        types = [p.get_content_type() for p in parts]
        if types != ["text/plain", "text/html"]:
            problems.append("parts: %r" % types)
        else:
            text = parts[0].get_content()
            for line in text.splitlines():
                if columns(line) > 78:
                    problems.append("text line wider than 78 columns: %r" % line)
                if "\x1b" in line:
                    problems.append("an escape character in the text: %r" % line)
            html = parts[1].get_content()
            if not html.startswith("<!DOCTYPE html>"):
                problems.append("the HTML part does not start the document")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
