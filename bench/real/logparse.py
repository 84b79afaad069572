# twin of logparse.kiv: requests by status, client and page
import re
import sys

line_re = re.compile(r'(\S+) .*?\] "(\S+) ([^ ?]*)[^"]*" (\d+) (\d+)')
by_status, by_client, by_page = {}, {}, {}
lines = nbytes = 0
with open(sys.argv[1]) as f:
    for line in f:
        m = line_re.match(line)
        if m:
            client, method, page, status, size = m.groups()
            lines += 1
            nbytes += int(size)
            by_status[status] = by_status.get(status, 0) + 1
            by_client[client] = by_client.get(client, 0) + 1
            key = method + " " + page
            by_page[key] = by_page.get(key, 0) + 1


def ranked(counts):
    return sorted(((n, key) for key, n in counts.items()), key=lambda r: (-r[0], r[1]))


print("lines", lines, "bytes", nbytes)
for status in sorted(by_status):
    print("status", status, by_status[status])
for n, key in ranked(by_client)[:5]:
    print("client", key, n)
for n, key in ranked(by_page)[:5]:
    print("page", key, n)
