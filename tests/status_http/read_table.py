# Reads an HTML document (chromium's dump of the rendered DOM) on standard
# input and prints the text of every body cell of the table whose id is the
# first argument, as JSON: a list of rows, each a list of cell texts.
import json
import sys
from html.parser import HTMLParser


class TableReader(HTMLParser):
    def __init__(self, table_id):
        super().__init__()
        self.table_id = table_id
        self.depth = 0  # > 0 inside the wanted table
        self.in_body = False
        self.rows = []
        self.cell = None

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            if self.depth > 0 or dict(attrs).get("id") == self.table_id:
                self.depth += 1
        elif self.depth > 0 and tag == "tbody":
            self.in_body = True
        elif self.depth > 0 and self.in_body and tag == "tr":
            self.rows.append([])
        elif self.depth > 0 and self.in_body and tag in ("td", "th"):
            self.cell = ""
        elif self.cell is not None:
            # An element inside a cell is a file name that was not escaped:
            # marked so that it cannot pass for the text it came from.
            self.cell += "[element " + tag + "]"

    def handle_endtag(self, tag):
        if self.depth == 0:
            return
        if tag == "table":
            self.depth -= 1
        elif tag == "tbody":
            self.in_body = False
        elif tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append(self.cell.strip())
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


reader = TableReader(sys.argv[1])
reader.feed(sys.stdin.read())
print(json.dumps(reader.rows))
