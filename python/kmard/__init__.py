"""Reading kmard's DLF log files into numpy and pandas, one file or a fleet.

One file:

    import kmard
    log = kmard.read("trip.dlf")          # any of the five formats
    log.headers[0]["job"], log.titles
    log.columns["engine/fast/rpm [rpm]"]  # numpy array typed by the header (uint16 here)
    log.present["engine/fast/rpm [rpm]"]  # False where a dataset did not carry it
    log.time                              # datetime64[ms] (UTC), NaT without a time stamp
    frame = kmard.read_dataframe("trip.dlf", fill="ffill")  # pandas, indexed by time (UTC)

Many files, one table with a "source" column (the file name by default):

    frame = kmard.read_many("fleet/*.dlf", tz="Europe/Berlin", fill="ffill")
    frame.groupby("source")["engine/fast/rpm [rpm]"].resample("1h").mean()

On a Dask cluster (one partition per file, the columns and types taken from the
headers): see kmard.dask.read_dlf.

Columns. A variable has the same dtype in every format, decided by the type
its header names: the integer types (UINT8 ... SINT32) are pandas' nullable
"Int64", FLOAT32 is "float64", STRING (str) and AOBYTE (bytes) are "object".
A csv file names no types in its title line: its columns take the same dtypes
by what their values are (a whole number, a number with a fraction, text).
Where a dataset did not carry a variable (the change-only formats write only
what changed) the frame holds <NA> or NaN; fill="ffill" carries each value
forward until it changes, which is what the variable held then.

Times. Z2E, QV9 and QV7 files carry UTC. Std and csv files carry the local time
of the device that wrote them, without a zone: tz names that zone ("Europe/
Berlin", a tzinfo). Without tz they are read in the zone of this process (its
TZ), as dlfdump does. The zone is applied by pandas, never by changing the
process's TZ, so threads may read files of different zones at once. The index
is always in UTC.

Problems. What the decoder cannot decode (a torn last record, bytes that are
no DLF data) is left out and listed in DlfLog.problems as (offset, text, torn).
read_dataframe and read_many raise DecodeError listing them (strict=True, the
default); with strict=False they warn (DecodeWarning) and return what could be
read.
"""

import glob as _glob
import os
import warnings

import numpy

from ._dlf import read_file as _read_file

__all__ = ["DlfLog", "DecodeError", "DecodeWarning", "read", "read_dataframe", "read_many", "column_dtype",
           "expand_paths"]

# The dtype of each variable type of the header (type ids of the datapool
# type table): 1 UINT8 ... 6 SINT32, 7 FLOAT32, 8 AOBYTE, 9 STRING.
_DTYPE_OF_TYPE = {1: "Int64", 2: "Int64", 3: "Int64", 4: "Int64", 5: "Int64", 6: "Int64", 7: "float64",
                  8: "object", 9: "object"}


class DecodeError(ValueError):
    """A DLF file held what the decoder could not decode.

    path      the file
    problems  (offset, text, torn) of each problem, in file order
    """

    def __init__(self, path, problems):
        self.path = path
        self.problems = list(problems)
        super().__init__(_problem_text(path, self.problems))


class DecodeWarning(UserWarning):
    """What a file held that could not be decoded, read with strict=False."""


def _problem_text(path, problems):
    lines = ["%s: %d problem%s" % (path, len(problems), "" if len(problems) == 1 else "s")]
    for offset, text, torn in problems[:20]:
        lines.append("  at byte %d: %s%s" % (offset, text, " (the file ends there)" if torn else ""))
    if len(problems) > 20:
        lines.append("  ... and %d more" % (len(problems) - 20))
    return "\n".join(lines)


class DlfLog:
    """The headers and datasets of one DLF file.

    headers   one dict per header (a further one per restart of the job):
              offset, format (1 Std, 2 QV7, 3 csv, 4 Z2E, 5 QV9), job, comment,
              date_time, max_size, timestamp and variables (datapool, list,
              name, unit, type, size, indexes, title)
    titles    the column titles, "datapool/list/variable [unit]", in order of
              first appearance
    columns   title -> numpy array, one element per dataset: uint8 ... int32
              and float32 as the header types them, object arrays of str
              (STRING) and bytes (AOBYTE); a csv file names no types, its
              columns are int64, float64, str or bytes as the values are
    present   title -> bool array: whether the dataset carried the variable
              (where not: 0, NaN or None in columns)
    types     title -> the type text of the header ("" for csv)
    time      datetime64[ms] in UTC, NaT for datasets without a time stamp
              (Std and csv times read in this process's zone)
    offset    uint64: where each dataset starts in the file
    segment   int32: the index in headers of the header each dataset follows
    problems  (offset, text, torn) of what could not be decoded
    """

    def __init__(self, path, raw):
        self.path = path
        self.headers = raw["headers"]
        self.offset = raw["offset"]
        self.segment = raw["segment"]
        self.problems = raw["problems"]
        time = raw["time_ms"].astype("datetime64[ms]")
        time[~raw["has_time"]] = numpy.datetime64("NaT")
        self.time = time
        # Std and csv: which datasets carry a local time, and its wall-clock reading.
        self._local = raw["local"]
        self._wall_ms = raw["wall_ms"]
        self.titles = [c["title"] for c in raw["columns"]]
        self.columns = {c["title"]: c["values"] for c in raw["columns"]}
        self.present = {c["title"]: c["present"] for c in raw["columns"]}
        self.types = {c["title"]: c["type"] for c in raw["columns"]}
        self._type_ids = {c["title"]: c["type_id"] for c in raw["columns"]}

    def __len__(self):
        return len(self.offset)

    def __repr__(self):
        jobs = sorted({h["job"] for h in self.headers if h["job"]})
        return "<DlfLog %s: %d datasets, %d columns, jobs %s>" % (
            self.path, len(self), len(self.titles), ", ".join(jobs) or "-")

    def masked(self, title):
        """The column as a numpy masked array: masked where the dataset did not carry it."""
        return numpy.ma.MaskedArray(self.columns[title], mask=~self.present[title])

    def dtype_of(self, title):
        """The pandas dtype of a column (see column_dtype)."""
        return column_dtype(self._type_ids.get(title, 0), self.columns[title])

    def time_index(self, tz=None):
        """The datasets' times as a pandas DatetimeIndex in UTC; Std and csv times
        taken as local times of zone tz (default: this process's zone)."""
        import pandas

        time = self.time
        if tz is not None and self._local.any():
            time = time.copy()
            wall = pandas.DatetimeIndex(self._wall_ms[self._local].astype("datetime64[ms]"))
            time[self._local] = _localize(wall, tz).tz_convert("UTC").tz_localize(None).values.astype(
                "datetime64[ms]")
        return pandas.DatetimeIndex(time, name="time").tz_localize("UTC")

    def to_dataframe(self, columns=None, tz=None, fill=None, since=None, until=None):
        """A pandas DataFrame: one row per dataset, indexed by its time (UTC; NaT
        without a time stamp), one column per variable with the dtype of its type
        (column_dtype). The options are those of read_dataframe."""
        import pandas

        titles = [(t, t) for t in self.titles] if columns is None else _select(self, columns)
        data = {}
        for name, title in titles:
            data[name] = _column_array(self, title) if title is not None else None
        index = self.time_index(tz)
        frame = pandas.DataFrame({k: v for k, v in data.items() if v is not None}, index=index)
        frame = frame.reindex(columns=[name for name, _ in titles]) if columns is not None else frame
        return _fill_and_cut(frame, fill, since, until)


def column_dtype(type_id, values=None):
    """The pandas dtype of a variable: by its header's type id (1 UINT8 ... 9
    STRING), or for a csv column (type id 0) by its values' kind."""
    dtype = _DTYPE_OF_TYPE.get(type_id)
    if dtype is not None or values is None:
        return dtype
    if values.dtype.kind in "iu":
        return "Int64"
    if values.dtype.kind == "f":
        return "float64"
    return "object"


def _column_array(log, title):
    import pandas

    values = log.columns[title]
    present = log.present[title]
    dtype = log.dtype_of(title)
    if dtype == "Int64":
        return pandas.arrays.IntegerArray(values.astype("int64"), ~present)
    if dtype == "float64":
        return values.astype("float64")
    return values


def _select(log, columns):
    """(name, title) for each requested column: a whole title, or a title
    without its unit ("datapool/list/variable"); title None where the file
    does not have it."""
    if isinstance(columns, str):
        columns = [columns]
    chosen = []
    for name in columns:
        if name in log.columns:
            chosen.append((name, name))
            continue
        matches = [t for t in log.titles if t.split(" [", 1)[0] == name]
        chosen.append((name, matches[0] if matches else None))
    return chosen


def _localize(wall, tz):
    """Places wall-clock times (naive) in zone tz. An hour that the clock shows
    twice when it is set back is resolved from the order of the datasets where
    it can be, else taken as the first of the two; a time in the hour skipped
    when the clock is set forward is moved past it."""
    try:
        return wall.tz_localize(tz, ambiguous="infer", nonexistent="shift_forward")
    except Exception:  # pandas raises for an order it cannot resolve
        return wall.tz_localize(tz, ambiguous=numpy.ones(len(wall), dtype=bool), nonexistent="shift_forward")


def _utc(moment):
    import pandas

    if moment is None:
        return None
    stamp = pandas.Timestamp(moment)
    return stamp.tz_localize("UTC") if stamp.tzinfo is None else stamp.tz_convert("UTC")


def _fill_and_cut(frame, fill, since, until):
    if fill not in (None, "ffill"):
        raise ValueError("fill must be None or \"ffill\", not %r" % (fill,))
    # Filled before the cut, so that the first row after since carries the
    # values set before it.
    if fill == "ffill":
        frame = frame.ffill()
    since, until = _utc(since), _utc(until)
    if since is not None:
        frame = frame[frame.index >= since]
    if until is not None:
        frame = frame[frame.index < until]
    return frame


def read(path):
    """Reads the DLF file at path (str or os.PathLike) into a DlfLog."""
    path = os.fspath(path)
    return DlfLog(path, _read_file(path))


def _checked(log, strict):
    problems = list(log.problems)
    if not log.headers and os.path.getsize(log.path) > 0 and not problems:
        problems.append((0, "no DLF header in the file", False))
    if problems:
        if strict:
            raise DecodeError(log.path, problems)
        warnings.warn(_problem_text(log.path, problems), DecodeWarning, stacklevel=3)
    return log


def read_dataframe(path, columns=None, since=None, until=None, tz=None, fill=None, strict=True):
    """Reads the DLF file at path into a pandas DataFrame indexed by time (UTC).

    columns  titles to keep, in this order ("datapool/list/variable [unit]", or
             without " [unit]"); a title the file lacks is an empty column,
             and one no header names raises KeyError. Default: every variable.
    since    the first time kept, until the first time no longer kept (str,
             datetime or pandas.Timestamp; without a zone taken as UTC).
             Datasets without a time stamp are then left out.
    tz       the zone in which the device wrote the times of a Std or csv file
             (str such as "Europe/Berlin", or a tzinfo); default: this
             process's zone (its TZ). Z2E, QV9 and QV7 times are UTC.
    fill     None, or "ffill": every dataset carries the last value of each
             variable (change-only datasets made into a whole table).
    strict   True: raises DecodeError when any part of the file could not be
             decoded (its problems listed); False: warns (DecodeWarning).

    The dtypes are those of column_dtype, the same in every format.
    """
    log = _checked(read(path), strict)
    if columns is not None:
        names = [columns] if isinstance(columns, str) else list(columns)
        unknown = [n for n, t in _select(log, names) if t is None]
        if unknown and len(log.titles) > 0:
            raise KeyError("%s: no column %s (its columns: %s)" % (
                log.path, ", ".join(unknown), ", ".join(log.titles)))
    return log.to_dataframe(columns=columns, tz=tz, fill=fill, since=since, until=until)


def expand_paths(paths):
    """A glob pattern (str) or a list of paths and patterns, as a sorted list of files."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    found = []
    for item in paths:
        item = os.fspath(item)
        if _glob.has_magic(item):
            matched = sorted(_glob.glob(item))
            if not matched:
                raise FileNotFoundError("no file matches %s" % item)
            found.extend(matched)
        else:
            found.append(item)
    return found


def _source_of(source, path):
    if source is None:
        return os.path.basename(path)
    if callable(source):
        return source(path)
    raise TypeError("source must be None (the file name) or a callable taking the path")


def _one_frame(path, source, columns, since, until, tz, fill, strict):
    """The frame of one file of a set, with its source column first."""
    log = _checked(read(path), strict)
    frame = log.to_dataframe(columns=columns, tz=tz, fill=fill, since=since, until=until)
    frame.insert(0, "source", _source_of(source, path))
    frame["source"] = frame["source"].astype("object")
    return frame, {t: log.dtype_of(t) for t in log.titles}, {t for t in log.titles if log._type_ids.get(t)}


def read_many(paths, source=None, columns=None, since=None, until=None, tz=None, fill=None, strict=True,
              threads=None):
    """Reads many DLF files into one DataFrame indexed by time (UTC), with a
    "source" column that names the file each row came from.

    paths    a glob pattern ("fleet/*.dlf"), or a list of paths and patterns;
             files are read in the order given (patterns sorted)
    source   None: the file name (without its folder); or a callable that
             takes the path and returns the value (a device id, say)
    threads  how many files are decoded at once (default: the CPUs); the
             decoder runs outside the interpreter lock
    The other options are those of read_dataframe, applied to every file (fill
    within each file). A variable missing from a file is <NA> there; columns
    take the dtype of column_dtype, the header's type winning over a csv
    file's values.
    """
    import pandas
    from concurrent.futures import ThreadPoolExecutor

    files = expand_paths(paths)
    if not files:
        return _empty_frame({}, columns)
    workers = threads or min(len(files), os.cpu_count() or 1)

    def one(path):
        return _one_frame(path, source, columns, since, until, tz, fill, strict)

    if workers > 1:
        with ThreadPoolExecutor(max_workers=workers) as pool:
            parts = list(pool.map(one, files))
    else:
        parts = [one(path) for path in files]
    dtypes = {}
    for _, found, typed in parts:  # header types first, then what csv values say
        for title in typed:
            dtypes.setdefault(title, found[title])
    for _, found, _ in parts:
        for title, dtype in found.items():
            dtypes.setdefault(title, dtype)
    if columns is not None:
        names = [columns] if isinstance(columns, str) else list(columns)
        order = names
        for frame, _, _ in parts:
            for name in names:
                if name in frame.columns and frame[name].notna().any():
                    dtypes.setdefault(name, str(frame[name].dtype))
    else:
        order = []
        for frame, _, _ in parts:
            order.extend(t for t in frame.columns if t != "source" and t not in order)
    frames = [conform(frame, order, dtypes) for frame, _, _ in parts]
    return pandas.concat(frames) if frames else _empty_frame(dtypes, order)


def conform(frame, titles, dtypes):
    """frame with the source column and exactly titles, each cast to its dtype
    in dtypes (object where none is known); missing columns are all <NA>."""
    import pandas

    out = {"source": frame["source"].astype("object") if "source" in frame else pandas.Series(
        [None] * len(frame), index=frame.index, dtype="object")}
    for title in titles:
        dtype = dtypes.get(title, "object")
        if title in frame.columns:
            column = frame[title]
            out[title] = column if str(column.dtype) == dtype else column.astype(dtype)
        else:
            out[title] = pandas.Series(pandas.array([None] * len(frame), dtype=dtype), index=frame.index)
    return pandas.DataFrame(out, index=frame.index)


def _empty_frame(dtypes, titles):
    import pandas

    index = pandas.DatetimeIndex([], name="time").tz_localize("UTC")
    empty = pandas.DataFrame({"source": pandas.Series([], dtype="object", index=index)}, index=index)
    return conform(empty, list(titles or []), dtypes)


def __getattr__(name):
    # kmard.dask is imported on first use: dask is needed only there.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError("module 'kmard' has no attribute %r" % (name,))
