"""Reading kmard's DLF log files into numpy and pandas.

    import kmard
    log = kmard.read("trip.dlf")          # any of the five formats
    log.headers[0]["job"], log.titles
    log.columns["engine/fast/rpm [rpm]"]  # numpy array typed by the header (uint16 here)
    log.present["engine/fast/rpm [rpm]"]  # False where a dataset did not carry it
    log.time                              # datetime64[ms] (UTC), NaT without a time stamp
    frame = kmard.read_dataframe("trip.dlf")  # pandas, indexed by time

The file is decoded piece by piece by the same decoder as dlfdump; what cannot
be decoded is listed in log.problems as (offset, text, torn) and left out.
"""

import os

import numpy

from ._dlf import read_file as _read_file

__all__ = ["DlfLog", "read", "read_dataframe"]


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
    time      datetime64[ms] in UTC, NaT for datasets without a time stamp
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
        self.titles = [c["title"] for c in raw["columns"]]
        self.columns = {c["title"]: c["values"] for c in raw["columns"]}
        self.present = {c["title"]: c["present"] for c in raw["columns"]}
        self.types = {c["title"]: c["type"] for c in raw["columns"]}

    def __len__(self):
        return len(self.offset)

    def __repr__(self):
        jobs = sorted({h["job"] for h in self.headers if h["job"]})
        return "<DlfLog %s: %d datasets, %d columns, jobs %s>" % (
            self.path, len(self), len(self.titles), ", ".join(jobs) or "-")

    def masked(self, title):
        """The column as a numpy masked array: masked where the dataset did not carry it."""
        return numpy.ma.MaskedArray(self.columns[title], mask=~self.present[title])

    def to_dataframe(self):
        """A pandas DataFrame: one row per dataset, indexed by its time (UTC; NaT
        without a time stamp), one column per variable. Integer columns with
        datasets that did not carry the variable use pandas' nullable integer
        types (<NA> there)."""
        import pandas

        data = {}
        for title in self.titles:
            values = self.columns[title]
            present = self.present[title]
            if values.dtype.kind in "iu" and not present.all():
                values = pandas.arrays.IntegerArray(values, ~present)
            data[title] = values
        index = pandas.DatetimeIndex(self.time, name="time").tz_localize("UTC")
        frame = pandas.DataFrame(data, index=index, columns=self.titles)
        return frame


def read(path):
    """Reads the DLF file at path (str or os.PathLike) into a DlfLog."""
    path = os.fspath(path)
    return DlfLog(path, _read_file(path))


def read_dataframe(path):
    """Reads the DLF file at path into a pandas DataFrame indexed by time (needs pandas)."""
    return read(path).to_dataframe()
