"""The shard list of workflow/Snakefile, read from the inputs' headers and indexes.

Only the Python standard library is used: TBI and CSI indexes, BCF files and VCF.gz headers
are all BGZF, which the gzip module reads as concatenated gzip members.
"""
import gzip
import os
import re
import struct

# Every walk of the inputs follows one contig order, and every output keeps its input's own:
#
# An input's own contig order: the contigs that hold records in the input, in the order of the
# position in the file of each contig's first record. For an indexed file this is read from the
# index: the smallest chunk start (virtual file offset) among the contig's indexed chunks (for a
# VCF.gz sorted the usual way and for a BCF in header order, it equals the tabix/header order;
# for a BCF whose records are not in header order it does not).
#
# Conflict check, before the merge: for every pair of inputs (i, j), i < j, in the order (0,1),
# (0,2), ..., (1,2), ...: walk the contigs of input i in i's order keeping those that j also
# holds; the first such contig that comes before the previous kept one in j's order is a
# conflict between the previous kept contig X and this one Y.
#
# Merge (no pairwise conflict): repeatedly, for the inputs in input order, the candidate of
# input i is its first contig not yet placed; it is eligible when it is also the first
# not-yet-placed contig of every input that holds it; place the first eligible candidate
# (earliest input wins). If contigs remain but no candidate is eligible (only possible with a
# cycle through three or more inputs), stop with the same message for the first candidate X (of
# input i) and the first input j that holds X but has another unplaced contig Y before it (Y
# being j's first unplaced contig): name the earlier of i and j first, and the two contigs in
# that earlier input's order (X then Y when i < j, Y then X when j < i).


class InputError(Exception):
    """An input that cannot be sharded, or inputs whose contig orders cannot be merged."""


def order_message(first, second, x, y):
    return (f"Error: the inputs {first} and {second} order {x} and {y} differently;"
            " sort one of them or give the order with -r/-R\n")


class Reader:
    """Little-endian fields of an uncompressed index."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def skip(self, n):
        self.at += n


def bin_end(bin_id, min_shift, depth):
    """One past the last position that a bin of the binning index covers."""
    level, first = 0, 0
    while bin_id >= first + (1 << (3 * level)):
        first += 1 << (3 * level)
        level += 1
    size = 1 << (min_shift + 3 * (depth - level))
    return (bin_id - first + 1) * size


def index_extents(path):
    """(names or None, {reference id: (smallest chunk start, end of the last bin with records)})
    of a TBI or CSI index; names come from the index when it carries them (tabix), else
    references are header contig ids."""
    with gzip.open(path, "rb") as f:
        data = f.read()
    r = Reader(data)
    magic = data[:4]
    r.skip(4)
    names = None
    if magic == b"TBI\1":
        n_ref = r.take("i")
        r.skip(24)  # format, sequence/begin/end columns, meta character, skipped lines
        l_nm = r.take("i")
        names = data[r.at:r.at + l_nm].split(b"\0")[:n_ref]
        r.skip(l_nm)
        min_shift, depth, has_loff = 14, 5, False
    elif magic == b"CSI\1":
        min_shift, depth, l_aux = r.take("3i")
        if l_aux >= 28:  # a tabix header: the index of a VCF.gz
            aux = Reader(data[r.at:r.at + l_aux])
            aux.skip(24)
            l_nm = aux.take("i")
            names = aux.data[aux.at:aux.at + l_nm].split(b"\0")
        r.skip(l_aux)
        n_ref = r.take("i")
        names = names[:n_ref] if names is not None else None
        has_loff = True
    else:
        raise ValueError("not a TBI or CSI index")
    pseudo = ((1 << (3 * (depth + 1))) - 1) // 7 + 1
    extents = {}
    for ref in range(n_ref):
        for _ in range(r.take("i")):
            bin_id = r.take("I")
            if has_loff:
                r.skip(8)
            n_chunk = r.take("i")
            starts = struct.unpack_from(f"<{2 * n_chunk}Q", data, r.at)[::2]
            r.skip(16 * n_chunk)
            # The pseudo-bin holds the contig's extent and record counts, not chunks.
            if bin_id == pseudo or not starts:
                continue
            first, end = extents.get(ref, (min(starts), 0))
            extents[ref] = (min(first, *starts), max(end, bin_end(bin_id, min_shift, depth)))
        if not has_loff:
            r.skip(8 * r.take("i"))
    if names is not None:
        names = [n.decode() for n in names]
    return names, extents


def header_text(path):
    """The header of a BCF or VCF.gz as text, and whether the file is BCF."""
    with gzip.open(path, "rb") as f:
        magic = f.read(5)
        if magic[:3] == b"BCF":
            (length,) = struct.unpack("<I", f.read(4))
            return f.read(length).rstrip(b"\0").decode(), True
        lines = [magic + f.readline()]
        while lines[-1].startswith(b"##"):
            lines.append(f.readline())
        return b"".join(lines).decode(), False


CONTIG_LINE = re.compile(r"^##contig=<(.*)>\s*$", re.M)


def header_contigs(text):
    """[(name, length or None)] of the ##contig lines, at their dictionary ids (IDX= when given)."""
    contigs = {}
    for line in CONTIG_LINE.finditer(text):
        fields = dict(re.findall(r'(\w+)=("[^"]*"|[^,]*)', line.group(1)))
        if "ID" not in fields:
            continue
        length = fields.get("length", "")
        idx = int(fields["IDX"]) if "IDX" in fields else len(contigs)
        contigs[idx] = (fields["ID"], int(length) if length.isdigit() else None)
    return contigs


def index_path(path, is_bcf):
    for ending in (".csi",) if is_bcf else (".tbi", ".csi"):
        if os.path.exists(path + ending):
            return path + ending
    raise InputError(f"cannot read the index of {path} (index it with `bcftools index`)")


def input_contigs(path):
    """[(contig, length)] of the contigs holding records in the input, in the input's own
    contig order (the rule above). The length is the declared one, or where the index says the
    records end when that is less: a contig declared far longer than its records is not cut
    into empty chunks."""
    try:
        text, is_bcf = header_text(path)
        names, extents = index_extents(index_path(path, is_bcf))
    except (OSError, ValueError, EOFError, struct.error, UnicodeDecodeError) as e:
        raise InputError(f"cannot read the index of {path} (index it with `bcftools index`): {e}")
    declared = header_contigs(text)
    lengths = {name: length for name, length in declared.values()}
    contigs = []
    for ref in sorted(extents, key=lambda ref: extents[ref][0]):
        if names is not None:
            name = names[ref]
        elif ref in declared:
            name = declared[ref][0]
        else:
            raise InputError(f"the index of {path} names contig {ref}, which its header lacks")
        length = lengths.get(name)
        contigs.append((name, min(length or extents[ref][1], extents[ref][1])))
    return contigs


def check_orders(orders, names):
    """Stops on the first pair of inputs that order two shared contigs oppositely."""
    for i in range(len(orders)):
        for j in range(i + 1, len(orders)):
            rank = {c: r for r, c in enumerate(orders[j])}
            kept = None
            for contig in orders[i]:
                if contig not in rank:
                    continue
                if kept is not None and rank[contig] < rank[kept]:
                    raise InputError(order_message(names[i], names[j], kept, contig))
                kept = contig


def merge_orders(orders, names):
    """One contig order that keeps every input's own order."""
    check_orders(orders, names)
    holders = {}
    for i, order in enumerate(orders):
        for contig in order:
            holders.setdefault(contig, []).append(i)
    heads = [0] * len(orders)
    merged = []
    placed = set()

    def head(i):
        while heads[i] < len(orders[i]) and orders[i][heads[i]] in placed:
            heads[i] += 1
        return orders[i][heads[i]] if heads[i] < len(orders[i]) else None

    while len(merged) < len(holders):
        candidates = [(i, head(i)) for i in range(len(orders)) if head(i) is not None]
        for _, x in candidates:
            if all(head(k) == x for k in holders[x]):
                merged.append(x)
                placed.add(x)
                break
        else:
            i, x = candidates[0]
            j = next(k for k in holders[x] if head(k) != x)
            y = head(j)
            if i < j:
                raise InputError(order_message(names[i], names[j], x, y))
            raise InputError(order_message(names[j], names[i], y, x))
    return merged


def make_shards(inputs, chunk_size):
    """Shards as [contig, beg, end] with 1-based inclusive ends, end None meaning to the contig's
    end; beg None is the whole contig; in the merged contig order (the rule above). No two shards share a
    position. With no record in any input, one shard without a region still writes every
    output's header."""
    per_input = [input_contigs(p) for p in inputs]
    lengths = {}
    for contigs in per_input:
        for name, length in contigs:
            lengths[name] = max(length, lengths.get(name, 0))
    shards = []
    for name in merge_orders([[c for c, _ in contigs] for contigs in per_input], inputs):
        length = lengths[name]
        if not chunk_size or length <= chunk_size:
            shards.append([name, None, None])
            continue
        for beg in range(1, length + 1, chunk_size):
            end = beg + chunk_size - 1
            # The last chunk stays open so that records past the declared length are kept.
            shards.append([name, beg, None if end >= length else end])
    return shards or [[None, None, None]]


def write_if_changed(path, text):
    """Writes text and a newline, leaving the file as it is when it holds them already."""
    text += "\n"
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)
