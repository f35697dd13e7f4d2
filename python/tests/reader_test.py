"""The Python reader on files of all five formats written by the job writers:
its typed columns, present masks, times and headers against dlfdump --json of
the same file, its DataFrame, a torn file and a missing one.

    reader_test.py WRITE_DLF_FIXTURES DLFDUMP   (PYTHONPATH holds the built package)
"""

import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy

import kmard

try:
    import pandas
except ImportError:
    pandas = None

WRITER, DLFDUMP = sys.argv[1], sys.argv[2]
FORMATS = {1: "Std", 2: "QV7", 3: "csv", 4: "Z2E", 5: "QV9"}

RPM = "engine/fast/rpm [rpm]"
GEAR = "engine/fast/gear"
LABEL = "engine/slow/label"
TEMP = "engine/slow/temp [C]"
FLAGS = "engine/fast/flags"
LEVEL = "engine/fast/level [mm]"
COUNT = "engine/slow/count"
OFFSET = "engine/slow/offset [mm]"
RAW = "engine/slow/raw"

# The types a header gives; csv names none, so its columns take what holds their values.
TYPED = {RPM: "uint16", GEAR: "int8", LABEL: "object", TEMP: "float32", FLAGS: "uint8", LEVEL: "int16",
         COUNT: "uint32", OFFSET: "int32", RAW: "object"}
UNTYPED = {RPM: "int64", GEAR: "int64", LABEL: "object", TEMP: "float64", FLAGS: "int64", LEVEL: "int64",
           COUNT: "int64", OFFSET: "int64", RAW: "object"}

# Per dataset: the values it carries (the writers leave out what did not change).
EXPECTED = [
    {RPM: 1200, GEAR: -3, LABEL: "hi x", TEMP: 21.5, FLAGS: 255, LEVEL: -32768, COUNT: 4294967295,
     OFFSET: -2147483648, RAW: b"\x01\xfe\x7f "},
    {RPM: 1300, TEMP: -0.25},
    {LABEL: "ok", OFFSET: 7},
    {RPM: 65535, GEAR: 127, LABEL: "again", TEMP: 1e-3, FLAGS: 0, LEVEL: 32767, COUNT: 0, OFFSET: 2147483647,
     RAW: b"\x10\x20\x30\x40"},
]


def same(expected, got):
    if isinstance(expected, float):
        return math.isclose(float(got), expected, rel_tol=1e-6)
    if isinstance(expected, bytes) or isinstance(expected, str):
        return got == expected
    return int(got) == expected


class Reader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        subprocess.run([WRITER, cls.dir.name], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, number):
        return os.path.join(self.dir.name, "%d.dlf" % number)

    def test_typed_columns_of_every_format(self):
        for number, name in FORMATS.items():
            with self.subTest(format=name):
                log = kmard.read(self.path(number))
                self.assertEqual([], log.problems)
                self.assertEqual(4, len(log))
                self.assertEqual([number, number], [h["format"] for h in log.headers])
                self.assertEqual([0, 0, 0, 1], list(log.segment))
                if number != 3:
                    self.assertEqual("job", log.headers[0]["job"])
                    self.assertEqual("UINT16", log.headers[0]["variables"][0]["type"])
                types = UNTYPED if number == 3 else TYPED
                self.assertEqual(sorted(types), sorted(log.titles))
                for title, dtype in types.items():
                    self.assertEqual(dtype, str(log.columns[title].dtype), title)
                for row, values in enumerate(EXPECTED):
                    for title in log.titles:
                        self.assertEqual(title in values, bool(log.present[title][row]), "%s row %d" % (title, row))
                        if title in values:
                            self.assertTrue(same(values[title], log.columns[title][row]),
                                            "%s row %d: %r" % (title, row, log.columns[title][row]))
                self.assertTrue(numpy.isnan(log.columns[TEMP][2]))
                self.assertIsNone(log.columns[LABEL][1])
                self.assertEqual(4, numpy.count_nonzero(~numpy.isnat(log.time)))
                self.assertTrue((numpy.diff(log.time.astype("int64")) >= 0).all())

    def test_agrees_with_dlfdump_json(self):
        for number, name in FORMATS.items():
            with self.subTest(format=name):
                log = kmard.read(self.path(number))
                lines = subprocess.run([DLFDUMP, "--json", "--utc", self.path(number)], check=True,
                                       capture_output=True, text=True).stdout.splitlines()
                dumped = [json.loads(line) for line in lines]
                self.assertEqual([d["offset"] for d in dumped], [int(o) for o in log.offset])
                # Milliseconds where the format has them; whole seconds otherwise.
                epochs = [round(d["epoch"] * 1000) for d in dumped]
                self.assertEqual(epochs, [int(t) for t in log.time.astype("int64")])
                for row, d in enumerate(dumped):
                    carried = {t for t in log.titles if log.present[t][row]}
                    self.assertEqual(set(d["values"]), carried, "row %d" % row)
                    for title, value in d["values"].items():
                        ours = log.columns[title][row]
                        if isinstance(ours, bytes):
                            self.assertEqual(value, ours.hex())
                        elif isinstance(value, str) and not isinstance(ours, str):
                            self.assertTrue(math.isclose(float(value), float(ours), rel_tol=1e-6), title)
                        elif isinstance(value, str):
                            self.assertEqual(value, ours)
                        else:
                            self.assertTrue(math.isclose(value, float(ours), rel_tol=1e-6), title)

    @unittest.skipIf(pandas is None, "pandas is not installed")
    def test_dataframe_indexed_by_time(self):
        for number, name in FORMATS.items():
            with self.subTest(format=name):
                log = kmard.read(self.path(number))
                frame = kmard.read_dataframe(self.path(number))
                self.assertEqual(log.titles, list(frame.columns))
                self.assertEqual(4, len(frame))
                self.assertIsInstance(frame.index, pandas.DatetimeIndex)
                self.assertEqual("UTC", str(frame.index.tz))
                self.assertEqual(list(log.time.astype("int64")), list(frame.index.tz_localize(None).asi8 // 10**6))
                # rpm is missing from the third dataset: a nullable integer column.
                self.assertEqual("Int64", str(frame[RPM].dtype))
                self.assertEqual(1200, frame[RPM].iloc[0])
                self.assertTrue(pandas.isna(frame[RPM].iloc[2]))
                self.assertTrue(pandas.isna(frame[LABEL].iloc[1]))
                self.assertEqual(b"\x10\x20\x30\x40", frame[RAW].iloc[3])
                self.assertAlmostEqual(-0.25, float(frame[TEMP].iloc[1]))

    def test_torn_and_missing_files(self):
        for number, name in FORMATS.items():
            with self.subTest(format=name):
                with open(self.path(number), "rb") as f:
                    data = f.read()
                cut = os.path.join(self.dir.name, "cut%d.dlf" % number)
                with open(cut, "wb") as f:
                    f.write(data[:-3])
                log = kmard.read(cut)
                self.assertEqual(3, len(log))
                self.assertTrue(log.problems and log.problems[-1][2], log.problems)
        with self.assertRaises(FileNotFoundError):
            kmard.read(os.path.join(self.dir.name, "missing.dlf"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
