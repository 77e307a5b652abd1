#!/usr/bin/python3
# Opens a DOCX file with python-docx and prints what a reader sees, as JSON: each body
# paragraph's style, text, runs (text, bold, size in points) and whether it holds a page
# break; the footer's text; the document's relationships.
import json
import sys

import docx
from docx.oxml.ns import qn

d = docx.Document(sys.argv[1])
out = {"paragraphs": [], "footer": "", "rels": []}
for p in d.paragraphs:
    runs = [{"text": r.text, "bold": r.bold, "size": r.font.size.pt if r.font.size else None} for r in p.runs]
    brk = any(br.get(qn("w:type")) == "page" for br in p._p.iter(qn("w:br")))
    out["paragraphs"].append({"style": p.style.name, "text": p.text, "runs": runs, "page_break": brk})
out["footer"] = "\n".join(p.text for p in d.sections[0].footer.paragraphs)
for rid, rel in d.part.rels.items():
    out["rels"].append({"id": rid, "type": rel.reltype.rsplit("/", 1)[-1], "target": rel.target_ref,
                        "external": rel.is_external})
print(json.dumps(out))
