# Sourced by the scripts that run the plugin. The plugin reports host version 1.20, so bcftools
# prints one version-mismatch line on standard error when it loads it: expected, and dropped
# here so that only the run's own messages show. Use as: cmd 2> >(drop_version_warning)
drop_version_warning() { grep -v '^WARNING: bcftools version mismatch' >&2 || true; }
