"""scan_folder --report on a small generated night: the report's members, their names and values."""
import json
import os
import subprocess
import sys
import tempfile
from datetime import datetime, timedelta

import numpy as np
from astropy.io import fits

LOSS_KINDS = {"Cloud", "BrightSky", "Trailing", "Soft", "LowAltitude", "Manual", "Other"}


def write_night(folder):
    rng = np.random.default_rng(7)
    # Four frames of M42: L on the east side, then R on the west side; local time two hours ahead.
    for i, (flt, side, exptime) in enumerate([("L", "East", "300"), ("L", "East", "300"),
                                                ("R", "West", "300"), ("R", "West", "1e12")]):
        data = (1000 + 20 * rng.standard_normal((60, 80))).astype(np.float32)
        h = fits.PrimaryHDU(data).header
        h["IMAGETYP"] = "Light Frame"
        h["OBJECT"] = "M42"
        h["FILTER"] = flt
        h["EXPTIME"] = exptime
        h["PIERSIDE"] = side
        h["DATE-OBS"] = "2024-03-09T22:%02d:00" % (10 * i)
        h["DATE-LOC"] = "2024-03-10T00:%02d:00" % (10 * i)
        h["SITELAT"] = 47.5
        h["SITELONG"] = 8.5
        h["TELESCOP"] = "Refractor 80"
        fits.PrimaryHDU(data, h).writeto(f"{folder}/m42_{i:03d}.fits")
    # A second target on another night comes after M42 in the rows.
    h = fits.PrimaryHDU(np.zeros((60, 80), np.float32)).header
    h["IMAGETYP"] = "Light Frame"
    h["OBJECT"] = "NGC 7000"
    h["DATE-OBS"] = "2024-05-01T23:00:00"
    fits.PrimaryHDU(np.zeros((60, 80), np.float32), h).writeto(f"{folder}/zz_ngc7000.fits")


def write_site_night(folder, lat, lon, first_local, civil_minutes, date_obs, date_loc, site_long, time_obs=False):
    """Six frames of NGC 2024 from `first_local` on the site's wall clock, two hours apart."""
    start = datetime.fromisoformat(first_local)
    for i in range(6):
        local = start + timedelta(hours=2 * i)
        h = fits.PrimaryHDU(np.zeros((60, 80), np.float32)).header
        h["IMAGETYP"] = "Light Frame"
        h["OBJECT"] = "NGC 2024"
        h["EXPTIME"] = 300
        utc = local - timedelta(minutes=civil_minutes)
        if date_obs and time_obs:
            # The older form: the date alone in DATE-OBS, the time of day in TIME-OBS.
            h["DATE-OBS"] = utc.date().isoformat()
            h["TIME-OBS"] = utc.time().isoformat() + ".0"
        elif date_obs:
            h["DATE-OBS"] = utc.isoformat()
        if date_loc:
            h["DATE-LOC"] = local.isoformat()
        h["SITELAT"] = lat
        if site_long:
            h["SITELONG"] = lon
        fits.PrimaryHDU(np.zeros((60, 80), np.float32), h).writeto(f"{folder}/ngc2024_{i:03d}.fits")


def check_site_clock(tool):
    """The report's clock is the site's, whatever zone the computer is in."""
    nights = [
        # Sydney in summer time dated by DATE-LOC and SITELONG only: UTC less the longitude's 10 h
        # would be an hour off, so the night stays on the wall clock with no UTC.
        ("sydney", (-33.87, 151.21, "2024-01-15T19:00:00", 660, False, True, True), None, "2024-01-15", None),
        # Chile dated by a date in DATE-OBS and the time in TIME-OBS: read as UTC, never midnight.
        ("chile-time-obs", (-30.24, -70.74, "2024-01-15T19:00:00", -180, True, False, True, True), -300, "2024-01-15",
         "2024-01-15T22:00:00Z"),
        # Zurich dated in UTC with SITELONG, no DATE-LOC: the clock is UTC + 1 h, not the computer's.
        ("zurich", (47.37, 8.54, "2024-03-09T19:00:00", 60, True, False, True), 60, "2024-03-09",
         "2024-03-09T18:00:00Z"),
        # Local time alone: no offset, no UTC, and a sentence that says why.
        ("local-alone", (-33.87, 151.21, "2024-01-15T19:00:00", 660, False, True, False), None, "2024-01-15", None),
    ]
    for zone in ("America/Los_Angeles", "Asia/Tokyo"):
        env = dict(os.environ, TZ=zone)
        for name, args, offset, night, first_utc in nights:
            with tempfile.TemporaryDirectory() as folder:
                write_site_night(folder, *args)
                report = run(tool, "--report", folder, env=env)["report"]
                where = f"{name} under {zone}"
                assert report["NightKey"] == night, (where, report["NightKey"])
                assert report["UtcOffset"] == offset, (where, report["UtcOffset"])
                assert len(report["Frames"]) == 6, where
                assert report["Frames"][0]["Utc"] == first_utc, (where, report["Frames"][0]["Utc"])
                if offset is None:
                    assert all(f["Utc"] is None for f in report["Frames"]), where
                    assert "DATE-LOC" in report["SkyNote"] and "SITELONG" in report["SkyNote"], (where, report["SkyNote"])
                else:
                    assert report["SkyNote"] == "", (where, report["SkyNote"])


def run(tool, *args, env=None):
    out = subprocess.run([tool, *args], capture_output=True, text=True, timeout=60, env=env)
    assert out.returncode == 0, out.stderr
    line = [l for l in out.stdout.splitlines() if l.startswith("{")][-1]
    return json.loads(line)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        write_night(folder)
        report = run(tool, "--report", folder)["report"]
        assert report["Target"] == "M42", report["Target"]
        assert report["NightKey"] == "2024-03-09", report["NightKey"]
        assert report["UtcOffset"] == 120
        assert report["SiteLatitude"] == 47.5 and report["SiteLongitude"] == 8.5
        assert report["HasPierSides"] is True
        assert [f["Filter"] for f in report["Filters"]] == ["L", "R"]
        for f in report["Filters"]:
            assert set(f) >= {"Filter", "Segments", "Shot", "Kept", "Max", "KeptText", "ShotText"}, f
            assert f["Max"] == 600
        # The 1e12 s frame counts as an unknown exposure.
        assert report["Filters"][1]["Shot"] == 300, report["Filters"][1]
        assert report["Flips"] == [{"From": "East", "To": "West", "Utc": "2024-03-09T22:17:30Z"}], report["Flips"]
        names = [f["Name"] for f in report["Frames"]]
        assert names == ["m42_000.fits", "m42_001.fits", "m42_002.fits", "m42_003.fits"], names
        for f in report["Frames"]:
            assert f["Utc"].endswith("Z") and isinstance(f["Kept"], bool)
            assert (f["Loss"] is None) == f["Kept"] and (f["Loss"] is None or f["Loss"] in LOSS_KINDS), f
        for key in ("Rig", "Summary", "Losses", "AllNights", "SamplingText", "PixelScale"):
            assert key in report, key
        assert report["Summary"].startswith("Night of 9/10 Mar: "), report["Summary"]

        other = run(tool, "--report", "--report-target", "NGC 7000", folder)["report"]
        assert other["Target"] == "NGC 7000" and other["NightKey"] == "2024-05-01", other
        assert run(tool, "--report", "--report-night", "2024-03-10", folder)["report"] is None
        plain = run(tool, folder)
        assert "report" not in plain
    check_site_clock(tool)
    print("ok")


main()
