"""MultiQC module for the concordance report of bcftools +breltaphase-stats."""


def add_search_pattern():
    """Registers the report's search pattern (its first line) with MultiQC, unless the user's
    configuration gives one of its own; run by MultiQC at the start of every run."""
    from multiqc.utils import config

    from .report import FIRST_LINE

    if "breltaphase" not in config.sp:
        config.update_dict(config.sp, {"breltaphase": {"contents": FIRST_LINE, "num_lines": 1}})
