#!/usr/bin/env python3
"""Reads a report page back with Python's own HTML parser and prints what the page tests check, as
JSON: the tags used, the headings, the table header rows, the single-cell (empty-state) rows, the
empty-state boxes, the chart titles and the whole text content.

Usage: read_page.py <page.html>
"""
import json
import sys
from html.parser import HTMLParser

BOX_STYLE = 'background:#f8fafc;border:1px dashed #e2e8f0'


class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = set()
        self.stack = []  # (tag, attrs)
        self.h1, self.h2, self.tables, self.empty_rows, self.boxes, self.chart_titles = [], [], [], [], [], []
        self.texts = []
        self.capture = None  # (kind, buffer)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.add(tag)
        if tag in ('br', 'meta', 'rect', 'circle', 'line', 'polygon', 'polyline'):
            return
        self.stack.append((tag, attrs))
        if tag == 'table':
            self.tables.append([])
        if tag in ('h1', 'h2', 'th') or (tag == 'td' and 'colspan' in attrs) or \
                (tag == 'div' and attrs.get('style', '').startswith(BOX_STYLE)) or \
                (tag == 'p' and attrs.get('class') == 'chart-title'):
            kind = {'div': 'box', 'p': 'title'}.get(tag, tag)
            self.capture = (kind, [])

    def handle_startendtag(self, tag, attrs):
        self.tags.add(tag)

    def handle_endtag(self, tag):
        if self.capture and tag in ('h1', 'h2', 'th', 'td', 'div', 'p'):
            kind, buf = self.capture
            text = ''.join(buf)
            if kind == 'th':
                self.tables[-1].append(text)
            elif kind == 'h1':
                self.h1.append(text)
            elif kind == 'h2':
                self.h2.append(text)
            elif kind == 'td':
                self.empty_rows.append(text)
            elif kind == 'box':
                self.boxes.append(text)
            elif kind == 'title':
                self.chart_titles.append(text)
            self.capture = None
        while self.stack:
            top, _ = self.stack.pop()
            if top == tag:
                break

    def handle_data(self, data):
        if self.stack and self.stack[-1][0] in ('style', 'title'):
            if self.stack[-1][0] == 'title':
                self.title = data
            return
        self.texts.append(data)
        if self.capture:
            self.capture[1].append(data)


page = open(sys.argv[1], encoding='utf-8').read()
reader = Reader()
reader.title = ''
reader.feed(page)
reader.close()
print(json.dumps({
    'tags': sorted(reader.tags),
    'title': reader.title,
    'h1': reader.h1,
    'h2': reader.h2,
    'tables': reader.tables,
    'emptyRows': reader.empty_rows,
    'boxes': reader.boxes,
    'chartTitles': reader.chart_titles,
    'text': ''.join(reader.texts),
}, ensure_ascii=False))
