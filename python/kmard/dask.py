"""DLF files of a fleet as one dask.dataframe (needs dask; distributed for a cluster).

    import kmard.dask
    frame = kmard.dask.read_dlf("fleet/*.dlf", tz="Europe/Berlin", fill="ffill")
    frame.groupby("source")["engine/fast/rpm [rpm]"].mean().compute()

One partition per file. The columns and their dtypes are taken from the files'
headers before any data is read (a csv file names no types: its columns take
them from another file's header of the same variable, else from its first
datasets), so every partition has the same columns with the same dtypes
whatever its format; kmard.column_dtype says which. A "source" column names
the file of each row (its name, or what the callable source returns).

The index is the time (UTC). The partitions are in the order of the files,
so the divisions are not known: sort or set them with frame.reset_index()
.set_index("time") where an operation needs them.

On a cluster every worker reads the files itself: the paths must be the same
on every machine (a shared folder), and every worker needs the kmard package.

    dask scheduler                        # on one machine: tcp://HOST:8786
    dask worker tcp://HOST:8786           # on each worker machine
    python3 -c 'from dask.distributed import Client; Client("tcp://HOST:8786"); ...'

Without a Client the threads of this process read the files (the decoder runs
outside the interpreter lock).
"""

import functools

import dask.dataframe

import kmard

__all__ = ["read_dlf", "meta_of"]

# Enough for the header of a job with hundreds of variables and its first datasets.
_PEEK = 256 * 1024


def _look(path, limit):
    from ._dlf import read_file

    return kmard.DlfLog(path, read_file(path, limit))


def meta_of(paths, columns=None):
    """The empty frame that describes the files: "source", then each variable
    in order of first appearance (or columns), with its dtype. Reads each
    file's header, not its data."""
    titles, dtypes, guessed = [], {}, {}
    for path in paths:
        log = _look(path, _PEEK)
        if not log.headers:
            log = kmard.read(path)  # a header longer than the look
        for title in log.titles:
            if title not in titles:
                titles.append(title)
            type_id = log._type_ids.get(title, 0)
            if type_id:
                dtypes.setdefault(title, kmard.column_dtype(type_id))
            elif log.present[title].any():
                guessed.setdefault(title, log.dtype_of(title))
    for title, dtype in guessed.items():
        dtypes.setdefault(title, dtype)
    if columns is not None:
        names = [columns] if isinstance(columns, str) else list(columns)
        for name in names:
            if name not in dtypes:
                match = [t for t in titles if t.split(" [", 1)[0] == name]
                if match:
                    dtypes[name] = dtypes.get(match[0], "object")
        titles = names
    return kmard._empty_frame(dtypes, titles)


def _partition(path, meta, source, columns, since, until, tz, fill, strict):
    frame = kmard._one_frame(path, source, columns, since, until, tz, fill, strict)[0]
    extra = [c for c in frame.columns if c not in meta.columns]
    if extra:
        import warnings

        warnings.warn("%s: columns %s are not in the headers that set the columns (name them with columns=)" % (
            path, ", ".join(extra)), kmard.DecodeWarning)
    titles = [c for c in meta.columns if c != "source"]
    return kmard.conform(frame, titles, {c: str(meta[c].dtype) for c in titles})


def read_dlf(paths_or_glob, source=None, columns=None, since=None, until=None, tz=None, fill=None, strict=True):
    """A dask.dataframe of the DLF files: one partition per file, indexed by time
    (UTC), with a "source" column. paths_or_glob: a glob pattern or a list of
    paths and patterns. The options are those of kmard.read_many; source must
    be picklable (a module-level function) for a distributed cluster."""
    files = kmard.expand_paths(paths_or_glob)
    if not files:
        raise FileNotFoundError("no DLF file in %r" % (paths_or_glob,))
    meta = meta_of(files, columns)
    read = functools.partial(_partition, meta=meta, source=source, columns=columns, since=since, until=until,
                             tz=tz, fill=fill, strict=strict)
    return dask.dataframe.from_map(read, files, meta=meta, label="read-dlf", enforce_metadata=False)
