"""The reader for a fleet: read_dataframe's options (strict, tz, fill, since,
until, columns), one dtype per variable type in all five formats, read_many,
kmard.dask.read_dlf on a distributed cluster of two workers, and the README's
fleet example run as written.

    fleet_test.py WRITE_DLF_FIXTURES README   (PYTHONPATH holds the built package)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings
from concurrent.futures import ThreadPoolExecutor

import pandas
import pandas.testing

import kmard

WRITER, README = sys.argv[1], sys.argv[2]
FORMATS = {1: "Std", 2: "QV7", 3: "csv", 4: "Z2E", 5: "QV9"}
RPM = "engine/fast/rpm [rpm]"
LABEL = "engine/slow/label"
TEMP = "engine/slow/temp [C]"
RAW = "engine/slow/raw"

# The dtype of each variable, the same in every format.
DTYPES = {RPM: "Int64", "engine/fast/gear": "Int64", LABEL: "object", TEMP: "float64",
          "engine/fast/flags": "Int64", "engine/fast/level [mm]": "Int64", "engine/slow/count": "Int64",
          "engine/slow/offset [mm]": "Int64", RAW: "object"}


class Fleet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        subprocess.run([WRITER, cls.dir.name], check=True)
        with open(cls.path(1), "rb") as f:
            data = f.read()
        with open(os.path.join(cls.dir.name, "torn.dlf"), "wb") as f:
            f.write(data[:-3])
        with open(os.path.join(cls.dir.name, "hello.dlf"), "wb") as f:
            f.write(b"hello world")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir.name, "%s.dlf" % name)

    def formats(self):
        return [self.path(n) for n in FORMATS]

    def test_one_dtype_per_type_in_every_format(self):
        for number, name in FORMATS.items():
            with self.subTest(format=name):
                frame = kmard.read_dataframe(self.path(number))
                self.assertEqual(DTYPES, {c: str(t) for c, t in frame.dtypes.items()})
                self.assertEqual("UTC", str(frame.index.tz))

    def test_strict_raises_and_lists_the_problems(self):
        cases = [("torn", 3, "the file ends there"), ("hello", 0, "without a header")]
        for name, rows, text in cases:
            with self.subTest(file=name):
                with self.assertRaises(kmard.DecodeError) as raised:
                    kmard.read_dataframe(self.path(name))
                self.assertIn(text, str(raised.exception))
                self.assertTrue(raised.exception.problems)
                with self.assertRaises(kmard.DecodeError):
                    kmard.read_many([self.path(1), self.path(name)])
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    frame = kmard.read_dataframe(self.path(name), strict=False)
                self.assertEqual(rows, len(frame))
                self.assertEqual([kmard.DecodeWarning], [w.category for w in caught])
                self.assertIn(text, str(caught[0].message))

    def test_tz_places_local_times_without_touching_the_process(self):
        # The files were written with TZ=UTC (the test's zone); Berlin is an
        # hour ahead of UTC in winter and two in summer, which the files' date tells.
        utc = {n: kmard.read_dataframe(self.path(n)).index for n in FORMATS}
        offset = pandas.Timestamp(utc[1][0]).tz_convert("Europe/Berlin").utcoffset()
        tz_before = os.environ.get("TZ")

        def berlin(number):
            return kmard.read_dataframe(self.path(number), tz="Europe/Berlin").index

        def plain(number):
            return kmard.read_dataframe(self.path(number)).index

        # Threads read files of two zones at once, several times over.
        with ThreadPoolExecutor(max_workers=4) as pool:
            jobs = [(n, zone, pool.submit(berlin if zone else plain, n)) for n in FORMATS for zone in (1, 0)] * 3
            for number, zone, job in jobs:
                local = number in (1, 3)  # Std and csv carry local times; the others UTC
                expected = utc[number] - offset if zone and local else utc[number]
                self.assertTrue(job.result().equals(expected), "%s zone %d" % (FORMATS[number], zone))
        self.assertEqual(tz_before, os.environ.get("TZ"))
        # A zone object works as well as its name.
        from zoneinfo import ZoneInfo
        self.assertTrue(kmard.read_dataframe(self.path(3), tz=ZoneInfo("Europe/Berlin")).index.equals(
            utc[3] - offset))

    def test_fill_columns_and_time_window(self):
        for number, name in FORMATS.items():
            with self.subTest(format=name):
                path = self.path(number)
                frame = kmard.read_dataframe(path)
                self.assertTrue(pandas.isna(frame[LABEL].iloc[1]))
                filled = kmard.read_dataframe(path, fill="ffill")
                self.assertFalse(filled.isna().any().any())
                self.assertEqual("hi x", filled[LABEL].iloc[1])
                self.assertEqual(1300, filled[RPM].iloc[2])
                self.assertEqual(DTYPES, {c: str(t) for c, t in filled.dtypes.items()})
                picked = kmard.read_dataframe(path, columns=["engine/fast/rpm", TEMP], fill="ffill")
                self.assertEqual(["engine/fast/rpm", TEMP], list(picked.columns))
                self.assertEqual(list(filled[RPM]), list(picked["engine/fast/rpm"]))
                with self.assertRaises(KeyError):
                    kmard.read_dataframe(path, columns=["engine/fast/nosuch"])
                start = frame.index[0]
                self.assertEqual(0, len(kmard.read_dataframe(path, until=start)))
                self.assertEqual(4, len(kmard.read_dataframe(path, since=start)))
                # A time without a zone is UTC; filled values from before since stay.
                naive = start.tz_localize(None) + pandas.Timedelta(milliseconds=1)
                late = kmard.read_dataframe(path, since=naive.isoformat(), fill="ffill")
                self.assertEqual(len(frame[frame.index >= naive.tz_localize("UTC")]), len(late))
        with self.assertRaises(ValueError):
            kmard.read_dataframe(self.path(1), fill="bfill")

    def test_read_many_names_the_source(self):
        files = self.formats()
        frame = kmard.read_many(files)
        self.assertEqual(["source"] + list(DTYPES), list(frame.columns))
        self.assertEqual(DTYPES, {c: str(t) for c, t in frame.dtypes.items() if c != "source"})
        self.assertEqual(["%d.dlf" % n for n in FORMATS for _ in range(4)], list(frame["source"]))
        for number in FORMATS:
            one = kmard.read_dataframe(self.path(number))
            part = frame[frame["source"] == "%d.dlf" % number].drop(columns="source")
            pandas.testing.assert_frame_equal(one, part)
        # A callable names the device; a glob reads the files in sorted order.
        device = kmard.read_many(os.path.join(self.dir.name, "[1-5].dlf"), source=lambda p: "dev" + p[-5],
                                 fill="ffill", threads=1)
        self.assertEqual(["dev%d" % n for n in FORMATS for _ in range(4)], list(device["source"]))
        self.assertFalse(device.isna().any().any())
        with self.assertRaises(FileNotFoundError):
            kmard.read_many(os.path.join(self.dir.name, "none*.dlf"))

    def test_dask_on_a_distributed_cluster_agrees_with_read_many(self):
        import dask
        import kmard.dask
        from dask.distributed import Client, LocalCluster

        files = self.formats()
        expected = kmard.read_many(files, fill="ffill", tz="Europe/Berlin")
        frame = kmard.dask.read_dlf(files, fill="ffill", tz="Europe/Berlin")
        self.assertEqual(len(files), frame.npartitions)
        # The metadata comes from the headers: the same columns and dtypes as the data.
        self.assertEqual({c: str(t) for c, t in expected.dtypes.items()},
                         {c: str(t) for c, t in frame.dtypes.items()})
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            self.assertEqual(2, len(client.scheduler_info()["workers"]))
            got = frame.compute()
            hourly = frame.groupby("source")[RPM].mean().compute()
        pandas.testing.assert_frame_equal(expected, got)
        self.assertEqual(sorted("%d.dlf" % n for n in FORMATS), sorted(hourly.index))
        # On the threads of this process, with a glob and a column chosen.
        picked = kmard.dask.read_dlf(os.path.join(self.dir.name, "[1-5].dlf"), columns=[RPM])
        with dask.config.set(scheduler="threads"):
            self.assertEqual(["source", RPM], list(picked.compute().columns))

    def test_readme_fleet_example_runs_as_written(self):
        with open(README, encoding="utf-8") as f:
            text = f.read()
        section = text[text.index("## Many devices"):]
        code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "fleet"))
            for number in FORMATS:
                for device in ("a", "b"):
                    shutil.copy(self.path(number), os.path.join(folder, "fleet", "%s_%d.dlf" % (device, number)))
            run = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True, text=True,
                                 timeout=300)
        self.assertEqual(0, run.returncode, run.stderr)
        self.assertIn("a_5.dlf", run.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
