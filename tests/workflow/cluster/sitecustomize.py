"""Notes in $OPENED_LOG.<job id> every index and shard list that a Python process of a SLURM job
opens (processes outside a job note nothing)."""
import os
import sys


def note(event, args):
    if event == "open" and isinstance(args[0], (str, bytes)):
        path = os.fsdecode(args[0])
        if path.endswith((".csi", ".tbi", "shards.json")):
            with open(f"{os.environ['OPENED_LOG']}.{os.environ['SLURM_JOB_ID']}", "a") as f:
                f.write(path + "\n")


if os.environ.get("OPENED_LOG") and os.environ.get("SLURM_JOB_ID"):
    sys.addaudithook(note)
