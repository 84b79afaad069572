# twin of matrix.kiv: N by N integer matrices in flat lists, read by index
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 60


def matrix(f):
    m = [0] * (n * n)
    for i in range(1, n + 1):
        for j in range(1, n + 1):
            m[(i - 1) * n + j - 1] = f(i, j)
    return m


def product(a, b):
    c = [0] * (n * n)
    for i in range(1, n + 1):
        row = (i - 1) * n
        for j in range(1, n + 1):
            s = 0
            for k in range(1, n + 1):
                s = s + a[row + k - 1] * b[(k - 1) * n + j - 1]
            c[row + j - 1] = s
    return c


a = matrix(lambda i, j: (i * j + 1) % 10)
b = matrix(lambda i, j: (i + j) * 3 % 7)
for _ in range(10):
    c = product(a, b)
    c = [x % 97 for x in c]
    a = c
total = sum(a)
print("matrix", n, total, a[0], a[n * n - 1])
