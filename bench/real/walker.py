# twin of walker.kiv: files by kind, and the largest
import os
import sys

root = sys.argv[1].rstrip("/") + "/"
dirs = files = nbytes = 0
kinds = {}
largest = []
for top, _, names in os.walk(root):
    dirs += 1
    for name in names:
        path = os.path.join(top, name)
        files += 1
        size = os.path.getsize(path)
        nbytes += size
        kind = os.path.splitext(name)[1]
        kinds[kind] = kinds.get(kind, 0) + 1
        largest.append((size, path[len(root):]))
largest.sort(key=lambda r: (-r[0], r[1]))
print("dirs", dirs, "files", files, "bytes", nbytes)
for kind in sorted(kinds):
    print("kind", kind, kinds[kind])
for size, path in largest[:5]:
    print("file", path, size)
