# Writes the inputs of the real-program twins into the folder given (made
# when missing), each from its own fixed seed, so every run reads the same
# bytes. An input already there is left as it is.
#   /usr/bin/python3 gen.py WORK
import json
import os
import random
import sys

WORK = sys.argv[1]
os.makedirs(WORK, exist_ok=True)


def path(name):
    return os.path.join(WORK, name)


def made_word(r, letters="abcdefghijklmnopqrstuvwxyz"):
    return "".join(r.choice(letters) for _ in range(r.randint(2, 9)))


def vocabulary(r, n):
    words, seen = [], set()
    while len(words) < n:
        w = made_word(r)
        if w not in seen:
            seen.add(w)
            words.append(w)
    return words


def zipf_pick(r, words):
    u = r.random()
    return words[int(len(words) * u * u * u)]


def write_text(name, size, seed):
    """Sentences of made-up words, capitalised, with punctuation and line breaks."""
    if os.path.exists(path(name)):
        return
    r = random.Random(seed)
    words = vocabulary(r, 8000)
    out, n = [], 0
    while n < size:
        sentence = [zipf_pick(r, words) for _ in range(r.randint(4, 16))]
        sentence[0] = sentence[0].capitalize()
        if r.random() < 0.2:
            k = r.randrange(len(sentence))
            sentence[k] = sentence[k].upper()
        text = " ".join(sentence)
        if r.random() < 0.3:
            text = text.replace(" ", ", ", 1)
        text += r.choice([". ", ". ", "! ", "? ", "; ", ".\n", ".\n\n"])
        out.append(text)
        n += len(text)
    with open(path(name), "w") as f:
        f.write("".join(out))


def write_log(name, lines, seed):
    """An access log: client, time, request, status, size, referrer and agent."""
    if os.path.exists(path(name)):
        return
    r = random.Random(seed)
    clients = ["10.%d.%d.%d" % (r.randrange(256), r.randrange(256), r.randrange(1, 255)) for _ in range(2000)]
    pages = ["/", "/index.html", "/login", "/logout", "/search", "/cart", "/checkout"]
    pages += ["/api/%s/%s" % (a, b) for a in ("items", "users", "orders", "stock", "prices")
              for b in ("list", "get", "put", "delete", "find", "count")]
    pages += ["/static/%s.%s" % (made_word(r), e) for e in ("css", "js", "png", "svg") for _ in range(40)]
    methods = ["GET"] * 12 + ["POST"] * 3 + ["PUT", "DELETE", "HEAD"]
    statuses = [200] * 40 + [304] * 6 + [301, 302, 400, 401, 403] + [404] * 4 + [500, 502, 503]
    agents = ["Mozilla/5.0 (X11; Linux x86_64; rv:%d.0) Gecko/20100101 Firefox/%d.0" % (v, v) for v in range(100, 121)]
    agents += ["curl/7.%d.0" % v for v in range(60, 90)] + ["Wget/1.21.%d" % v for v in range(4)]
    out = []
    for i in range(lines):
        page = r.choice(pages)
        if r.random() < 0.25:
            page += "?q=%s&page=%d" % (made_word(r), r.randint(1, 9))
        day = 1 + i * 28 // lines
        sec = (i * 7) % 86400
        out.append('%s - - [%02d/Nov/2026:%02d:%02d:%02d +0000] "%s %s HTTP/1.1" %d %d "%s" "%s"\n' % (
            clients[int(len(clients) * r.random() ** 2)], day, sec // 3600, sec // 60 % 60, sec % 60,
            r.choice(methods), page, r.choice(statuses), r.randint(0, 6000),
            r.choice(["-", "https://example.com/", "https://example.com/search"]), r.choice(agents)))
    with open(path(name), "w") as f:
        f.write("".join(out))


def config(r, services, override):
    """A nested configuration: services with their settings, and feature flags."""
    doc = {"version": 3 if override else 2, "services": {}, "features": {}}
    for i in range(services):
        if override and r.random() < 0.15:
            continue
        name = "svc%05d" % (i if not override or r.random() < 0.9 else i + services)
        s = {}
        if not override or r.random() < 0.7:
            s["host"] = "%s.internal" % made_word(r)
            s["port"] = r.randint(1024, 65535)
        if not override or r.random() < 0.7:
            s["replicas"] = r.randint(1, 12)
        s["env"] = {"MODE": r.choice(["prod", "test", "dev"]), "LEVEL": r.choice(["debug", "info", "warn"])}
        if not override:
            s["env"]["PATH"] = "/usr/local/bin:/usr/bin"
        s["tags"] = [made_word(r) for _ in range(r.randint(0, 4))]
        s["limits"] = {"cpu": r.randint(1, 64), "memory": r.randint(64, 65536), "enabled": r.random() < 0.5}
        if r.random() < 0.2:
            s["notes"] = "Déploiement «%s» — %s" % (made_word(r), made_word(r))
        doc["services"][name] = s
    for i in range(services // 4):
        doc["features"]["feature-%d" % r.randrange(services)] = r.random() < 0.5
    return doc


def write_configs(base, over, seed):
    if os.path.exists(path(base)) and os.path.exists(path(over)):
        return
    r = random.Random(seed)
    with open(path(base), "w", encoding="utf-8") as f:
        json.dump(config(r, 10500, False), f, indent=2, ensure_ascii=False)
    with open(path(over), "w", encoding="utf-8") as f:
        json.dump(config(r, 14500, True), f, indent=2, ensure_ascii=False)


def write_csv(name, rows, seed):
    """A table with a header: people, with quoted fields holding commas and quotes."""
    if os.path.exists(path(name)):
        return
    import csv
    r = random.Random(seed)
    cities = ["Berlin", "Paris", "Zürich", "Lyon, FR", 'the "Big" Apple', "Oslo", "Porto", "Gent"]
    with open(path(name), "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "first", "last", "email", "city", "age", "score", "joined"])
        for i in range(rows):
            first, last = made_word(r).capitalize(), made_word(r).capitalize()
            w.writerow([i, first, last, "%s.%s@example.com" % (first.lower(), last.lower()), r.choice(cities),
                        r.randint(18, 90), "%d.%02d" % (r.randint(0, 99), r.randint(0, 99)),
                        "2026-%02d-%02d" % (r.randint(1, 12), r.randint(1, 28))])


def write_tree(name, files, seed):
    """A folder tree of small files of a few kinds, some folders empty."""
    root = path(name)
    if os.path.exists(root):
        return
    r = random.Random(seed)
    exts = ["txt", "md", "c", "h", "py", "json", "png", "log"]
    dirs = [""]
    for _ in range(files // 10):
        parent = r.choice(dirs)
        if parent.count("/") < 4:
            dirs.append(parent + made_word(r) + "/")
    dirs = sorted(set(dirs))
    for d in dirs:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    chunk = bytes(r.randrange(256) for _ in range(8000))
    for i in range(files):
        d = r.choice(dirs)
        with open(os.path.join(root, d, "%s%d.%s" % (made_word(r), i, r.choice(exts))), "wb") as f:
            f.write(chunk[: int(8000 * r.random() ** 3)])


def write_markdown(name, size, seed):
    """Markdown: headings, paragraphs with inline marks, lists and fenced code."""
    if os.path.exists(path(name)):
        return
    r = random.Random(seed)
    words = vocabulary(r, 3000)

    def sentence():
        out = []
        for _ in range(r.randint(5, 14)):
            w = zipf_pick(r, words)
            k = r.random()
            if k < 0.04:
                w = "**%s %s**" % (w, zipf_pick(r, words))
            elif k < 0.08:
                w = "*%s*" % w
            elif k < 0.11:
                w = "`%s()`" % w
            elif k < 0.13:
                w = "[%s](https://example.com/%s?a=1&b=2)" % (w, w)
            elif k < 0.15:
                w = r.choice(["a < b", "x > y", "Tom & Jerry", "5 * 3", "[note]", "a*b"])
            out.append(w)
        return " ".join(out).capitalize() + "."

    out, n = [], 0
    while n < size:
        k = r.random()
        if k < 0.12:
            block = ["#" * r.randint(1, 3) + " " + sentence()[:-1]]
        elif k < 0.3:
            block = ["- " + sentence() for _ in range(r.randint(2, 6))]
        elif k < 0.36:
            block = ["```"] + ["    if (a < b && c > d) { x = y * 2; } // %s" % zipf_pick(r, words)
                               for _ in range(r.randint(2, 8))] + ["```"]
        else:
            block = [" ".join(sentence() for _ in range(r.randint(1, 3))) for _ in range(r.randint(1, 4))]
        text = "\n".join(block) + "\n\n"
        out.append(text)
        n += len(text)
    with open(path(name), "w", encoding="utf-8") as f:
        f.write("".join(out))


write_text("words.txt", 10_000_000, 1)
write_log("access.log", 300_000, 2)
write_configs("base.json", "override.json", 3)
write_csv("people.csv", 100_000, 4)
write_tree("tree", 15_000, 5)
write_markdown("doc.md", 6_700_000, 6)
