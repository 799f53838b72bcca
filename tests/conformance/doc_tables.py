"""The generated parts of docs/conformance.md: each stands between
<!-- NAME:begin --> and <!-- NAME:end --> and is rewritten whole."""


def replace_section(path, name, body):
    with open(path, encoding="utf-8") as f:
        doc = f.read()
    begin, end = "<!-- %s:begin -->\n" % name, "<!-- %s:end -->" % name
    head, found, rest = doc.partition(begin)
    if not found:
        raise AssertionError("%s has no %s" % (path, begin.strip()))
    _, found, tail = rest.partition(end)
    if not found:
        raise AssertionError("%s has no %s" % (path, end))
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + begin + body + end + tail)
