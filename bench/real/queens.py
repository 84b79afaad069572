# twin of queens.kiv: the number of ways to place N queens
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 11
solutions = 0


def safe(cols, row, col):
    r = 1
    for c in cols:
        if c == col or abs(c - col) == row - r:
            return False
        r += 1
    return True


def place(row, cols):
    global solutions
    if row > n:
        solutions += 1
        return
    for col in range(1, n + 1):
        if safe(cols, row, col):
            cols.append(col)
            place(row + 1, cols)
            cols.pop()


place(1, [])
print("queens", n, solutions)
