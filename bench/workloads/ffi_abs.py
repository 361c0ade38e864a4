# One million calls of the C library's abs through ctypes, summed.
import ctypes
import ctypes.util


def main():
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    c_abs = libc.abs
    s = 0
    for i in range(1000000):
        s += c_abs(-i)
    print(s)


main()
