def main():
    s = 0
    for i in range(10000000):
        if i % 3 == 0:
            s = s + i * 2
        else:
            s = s + (i // 7)
        s = s % 1000000007
    print(s)
main()
