#!/usr/bin/env python3
"""The workflow's contig order: each input's own order kept, inputs merged, conflicts refused
with the plugin's message. Usage: test_contig_order.py <directory of workflow/shards.py>"""
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1))
import shards  # noqa: E402


def refusal(first, second, x, y):
    return (f"Error: the inputs {first} and {second} order {x} and {y} differently;"
            " sort one of them or give the order with -r/-R\n")


# (what, the inputs' own orders, the merged order or the refusal)
CASES = [
    ("one input keeps its order", [["c3", "c1", "c2"]], ["c3", "c1", "c2"]),
    ("same order", [["c1", "c2"], ["c1", "c2"]], ["c1", "c2"]),
    ("first input lacks the first contig", [["c2", "c3"], ["c1", "c2"]], ["c1", "c2", "c3"]),
    ("disjoint: earliest input first", [["c2"], ["c1"], ["c3"]], ["c2", "c1", "c3"]),
    ("interleaved", [["c1", "c3", "c5"], ["c2", "c3", "c4", "c5"]], ["c1", "c2", "c3", "c4", "c5"]),
    ("an input without records", [[], ["c2", "c1"]], ["c2", "c1"]),
    ("two inputs oppositely", [["c1", "c2", "c3"], ["c3", "c2"]], refusal("in0", "in1", "c2", "c3")),
    # The pair (0, 1) agrees, (0, 2) is checked before (1, 2).
    ("first conflicting pair named", [["c1", "c2"], ["c2", "c3"], ["c2", "c1"], ["c3", "c2"]],
     refusal("in0", "in2", "c1", "c2")),
    # Contigs only one of the pair holds do not count.
    ("conflict past unshared contigs", [["c1", "x", "c2"], ["c2", "y", "c1"]], refusal("in0", "in1", "c1", "c2")),
    ("cycle through three inputs", [["c1", "c2"], ["c2", "c3"], ["c3", "c1"]], refusal("in0", "in2", "c1", "c3")),
    ("cycle after placed contigs", [["c0", "c1", "c2"], ["c0", "c2", "c3"], ["c3", "c1"]],
     refusal("in0", "in2", "c1", "c3")),
]


class ContigOrder(unittest.TestCase):
    def test_merge(self):
        for what, orders, expected in CASES:
            names = [f"in{i}" for i in range(len(orders))]
            with self.subTest(what):
                if isinstance(expected, str):
                    with self.assertRaises(shards.InputError) as caught:
                        shards.merge_orders(orders, names)
                    self.assertEqual(str(caught.exception), expected)
                else:
                    self.assertEqual(shards.merge_orders(orders, names), expected)


if __name__ == "__main__":
    unittest.main()
