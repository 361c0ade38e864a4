def main():
    v = list(range(1000))
    keys = ["k" + str(i) for i in range(100)]
    d = {}
    for i in range(100):
        d[keys[i]] = i
    s = 0
    for r in range(3000):
        for i in range(1000):
            s = s + v[i]
        for i in range(100):
            s = s + d[keys[i]]
        s = s % 1000000007
    print(s)
main()
