#!/usr/bin/python3
"""Writes the seed corpus of the alarm-service registration fuzzer: real
registrations as cnrsd sends them, and a few shapes around them."""
import os
import sys

from gi.repository import GLib

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "alarmd_registration")
os.makedirs(out, exist_ok=True)

bare = ["title", "message", "sound", "icon", "recurr_interval", "recurr_count", "snooze_interval"]


def cnrsd_registration(time, title="Evening News", description="Headlines"):
    sig = "oususousisssssususususssssssssssssss"
    values = ["/AlarmdEvent", 2, "time", time, "action", "/AlarmdActionDbus", 11, "flags", 0x101,
              "param_program_title", title, "param_program_description", description,
              "param_program_time", time + 300, "param_service_id", 13, "param_program_id", 77,
              "param_channel_id", 12, "name", "alarmd_fired_event", "path", "/cnrsd",
              "interface", "com.corvane.cnrsd", "service", "com.corvane.cnrsd"] + bare
    return "(" + sig + ")", values


def write(name, sig, values):
    v = GLib.Variant(sig, tuple(values))
    with open(os.path.join(out, name), "wb") as f:
        f.write(sig.encode() + b"\n" + v.get_data_as_bytes().get_data())


sig, values = cnrsd_registration(1800000000)
write("cnrsd", sig, values)
sig, values = cnrsd_registration(1800000000, "It's a title", "")
write("cnrsd-apostrophe", sig, values)
write("int64-time", "(sxssssssss)", ["time", 9223372036854775807, "service", "com.corvane.cnrsd",
                                     "path", "/cnrsd", "interface", "com.corvane.cnrsd", "name",
                                     "alarmd_fired_event"])
write("keys-only", "(sssss)", ["time", "service", "path", "interface", "name"])
write("variant-time", "(svssssssss)", ["time", GLib.Variant("t", 1800000000), "service",
                                       "com.corvane.cnrsd", "path", "/cnrsd", "interface",
                                       "com.corvane.cnrsd", "name", "alarmd_fired_event"])
