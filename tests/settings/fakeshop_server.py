"""Runs the tests' fake shop on loopback for the C++ tests: prints its URL, serves
until standard input closes. "--stall" makes it hold every request unanswered."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from fakeshop import FakeShop  # noqa: E402


def main():
    shop = FakeShop()
    shop.stall = "--stall" in sys.argv[1:]
    with shop:
        print(shop.url, flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    main()
