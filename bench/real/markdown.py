# twin of markdown.kiv: headings, lists, paragraphs, code and inline marks
import sys

html = []


def emit(text):
    html.append(text + "\n")


# the marks tried at each place, in order, and the elements they make
MARKS = [("**", "strong"), ("*", "em"), ("`", "code")]


def marked(text, i):
    """The element a mark at i makes and where it ends, or None."""
    for mark, tag in MARKS:
        if text.startswith(mark, i):
            j = text.find(mark, i + len(mark))
            if j >= 0:
                return "<%s>%s</%s>" % (tag, text[i + len(mark):j], tag), j + len(mark)
    if text.startswith("[", i):
        j = text.find("](", i + 1)
        k = text.find(")", j + 2) if j >= 0 else -1
        if k >= 0:
            return '<a href="' + text[j + 2:k] + '">' + text[i + 1:j] + "</a>", k + 1
    return None


def inline(text):
    out, i, n = [], 0, len(text)
    while i < n:
        element = marked(text, i)
        if element:
            out.append(element[0])
            i = element[1]
            continue
        j = i + 1
        while j < n and text[j] not in "*`[":
            j += 1
        out.append(text[i:j])
        i = j
    return "".join(out)


def escape(line):
    return line.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


state = None


def close():
    global state
    if state == "p":
        emit("</p>")
    elif state == "ul":
        emit("</ul>")
    state = None


with open(sys.argv[1], encoding="utf-8") as f:
    lines = f.read().split("\n")
if lines and lines[-1] == "":
    lines.pop()
for line in lines:
    if state == "code":
        if line == "```":
            emit("</code></pre>")
            state = None
        else:
            emit(escape(line))
        continue
    line = escape(line)
    marks = len(line) - len(line.lstrip("#"))
    if line == "```":
        close()
        emit("<pre><code>")
        state = "code"
    elif marks and line[marks:marks + 1] == " ":
        close()
        emit("<h%d>%s</h%d>" % (marks, inline(line[marks + 1:]), marks))
    elif line.startswith("- "):
        if state != "ul":
            close()
            emit("<ul>")
            state = "ul"
        emit("<li>" + inline(line[2:]) + "</li>")
    elif line == "":
        close()
    else:
        if state != "p":
            close()
            emit("<p>")
            state = "p"
        emit(inline(line))
close()
text = "".join(html)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(text)
print("html", len(text), "lines", len(text.split("\n")))
