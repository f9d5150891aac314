"""Notes in $OPENED_LOG every index and shard list that a Python process of a stand-in job opens."""
import os
import sys


def note(event, args):
    if event == "open" and isinstance(args[0], (str, bytes)):
        path = os.fsdecode(args[0])
        if path.endswith((".csi", ".tbi", "shards.json")):
            with open(os.environ["OPENED_LOG"], "a") as f:
                f.write(path + "\n")


if os.environ.get("OPENED_LOG"):
    sys.addaudithook(note)
