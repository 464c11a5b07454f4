#!/usr/bin/env python3
"""End-to-end test of the Nimbus core bridge in the Windows bundle under Wine.

usage: nimbus_bridge_end_to_end_test.py BUNDLE_DIR WINE_EXEC HEARTBEAT_TOOL REPORT_XML

Copies the bundle into a fresh folder with a configuration file of its own
(one that lacks the API key), has the sample application replay good and bad
requests on all six bridge channels, and checks every reply. Then checks with
the nimbus-heartbeat tool that the default app's heartbeat file in the Wine
prefix holds today's date under the full user-agent text. Also starts the host
from other folders, with and without configuration files of another project
planted there, and checks that the file beside the program fills the options.
Writes a GoogleTest-style XML report and exits 1 if any case failed. Every
file it writes lies in a temporary folder under the build tree.
"""
import datetime
import glob
import json
import os
import shutil
import subprocess
import sys

from end_to_end_testing import TIMEOUT, run_cases
CORE = "dev.lattice.relay.nimbus_core_platform_interface.NimbusCoreHostApi."
APP = "dev.lattice.relay.nimbus_core_platform_interface.NimbusAppHostApi."
DEFAULT = "__NIMBUS_APP_DEFAULT"
USER_AGENT = ("nimbus-cpp/13.5.0 nimbus-cpp-arch/x86_64 nimbus-cpp-buildsrc/github_action_built "
              "nimbus-cpp-os/windows nimbus-cpp-stl/MD rarazev-odur-uded/4.11.0")

# Everything but the API key: the host takes the app ID and project ID from it.
CONFIG = """{
  "project_info": {"project_number": "555", "project_id": "e2e-project",
                   "nimbus_url": "https://e2e.example"},
  "client": [{"client_info": {"mobilesdk_app_id": "1:555:android:e2e",
                              "android_client_info": {"package_name": "com.example.e2e"}}}]
}
"""


def text(value):
    return "null" if value is None else json.dumps(value)


def options(api_key, app_id, sender, project, database_url=None, storage_bucket=None,
            tracking_id=None):
    optionals = [None] * 11
    optionals[5 - 4] = database_url
    optionals[6 - 4] = storage_bucket
    optionals[8 - 4] = tracking_id
    return "CoreNimbusOptions(" + ",".join(
        [text(api_key), text(app_id), text(sender), text(project)] +
        [text(o) for o in optionals]) + ")"


def response(name, options_notation):
    return "CoreInitializeResponse(" + text(name) + "," + options_notation + ",null,{})"


def error(message):
    return "[" + text(message) + ",\"Error\",null]"


DEFAULT_RESPONSE = response(DEFAULT, options("e2e-key", "1:555:android:e2e", "", "e2e-project"))
THIRD_OPTIONS = options("k3", "1:3:windows:3", "s3", "p3", "https://db3.example", "b3")
THIRD_RESPONSE = response("third", THIRD_OPTIONS)

# (channel, message, expected reply); a reply given as a pair is a prefix and a
# suffix.
STEPS = [
    (CORE + "initializeCore", "null", "[[]]"),
    (CORE + "optionsFromResource", "null",
     ("[\"no-options-resource\",\"Windows has no resource source of Nimbus app options", ",null]")),
    # Empty required options are filled from the configuration file; the
    # empty database URL comes back as null and the tracking id not at all.
    (CORE + "initializeApp",
     "[" + text(DEFAULT) + "," + options("e2e-key", "", "", "", "", None, "UA-9") + "]",
     "[" + DEFAULT_RESPONSE + "]"),
    # A second initialisation keeps the first options.
    (CORE + "initializeApp",
     "[" + text(DEFAULT) + "," + options("other-key", "1:9", "9", "p9") + "]",
     "[" + DEFAULT_RESPONSE + "]"),
    # The configuration file has no API key.
    (CORE + "initializeApp", "[\"second\"," + options("", "", "s", "") + "]",
     ("[\"missing-required-options\",\"Nimbus app second was not created: the request left "
      "required options empty (API key, app ID, project ID)",
      ",[\"api_key\",\"app_id\",\"project_id\"]]")),
    (CORE + "initializeApp", "[\"third\"," + THIRD_OPTIONS + "]", "[" + THIRD_RESPONSE + "]"),
    (CORE + "initializeApp", "[null," + options("k", "a", "s", "p") + "]",
     error("app_name_arg unexpectedly null.")),
    (CORE + "initializeApp", "[\"x\",null]", error("initialize_app_request_arg unexpectedly null.")),
    (CORE + "initializeApp", "[\"x\"]", error("invalid vector subscript")),
    (CORE + "initializeApp", "[\"x\",\"not options\"]", error("bad variant access")),
    (CORE + "initializeApp", "\"not a list\"", error("bad variant access")),
    (APP + "setAutomaticDataCollectionEnabled", "[" + text(DEFAULT) + ",true]", "[null]"),
    (APP + "setAutomaticDataCollectionEnabled", "[null,true]",
     error("app_name_arg unexpectedly null.")),
    (APP + "setAutomaticResourceManagementEnabled", "[\"unknown\",false]", "[null]"),
    (APP + "setAutomaticResourceManagementEnabled", "[\"x\",null]",
     error("enabled_arg unexpectedly null.")),
    (APP + "setAutomaticResourceManagementEnabled", "[\"x\"]", error("invalid vector subscript")),
    (APP + "delete", "[\"third\"]", "[null]"),
    (APP + "delete", "[]", error("invalid vector subscript")),
    (APP + "delete", "[i32:5]", error("bad variant access")),
    # Deleted apps stay listed; the default app comes last.
    (CORE + "initializeCore", "null", "[[" + THIRD_RESPONSE + "," + DEFAULT_RESPONSE + "]]"),
]


def wine_prefix(wine_exec):
    root = os.path.dirname(os.path.dirname(os.path.dirname(wine_exec)))
    return os.environ.get("WINEPREFIX", os.path.join(root, "build", "wineprefix"))


def heartbeat_files(wine_exec):
    pattern = os.path.join(wine_prefix(wine_exec), "drive_c", "users", "*", "**",
                           "nimbus-heartbeat", "heartbeats-" + DEFAULT)
    return glob.glob(pattern, recursive=True)


def copy_bundle(bundle, work):
    folder = os.path.join(work, "bundle")
    os.makedirs(folder)
    for name in os.listdir(bundle):
        if name.endswith(".exe") or name.endswith(".dll"):
            shutil.copy(os.path.join(bundle, name), folder)
    shutil.copytree(os.path.join(bundle, "data"), os.path.join(folder, "data"))
    with open(os.path.join(folder, "nimbus-services-desktop.json"), "w") as f:
        f.write(CONFIG)
    return folder


def matches(reply, expected):
    if isinstance(expected, tuple):
        return reply.startswith(expected[0]) and reply.endswith(expected[1])
    return reply == expected


def replay_drives_all_six_channels(bundle, wine_exec, tool, work):
    failures = []
    for stale in heartbeat_files(wine_exec):
        os.remove(stale)
    folder = copy_bundle(bundle, work)
    script = os.path.join(work, "bridge.txt")
    with open(script, "w", newline="\n") as f:
        for channel, message, _ in STEPS:
            f.write(channel + "\t" + message + "\n")
    before = datetime.datetime.now(datetime.timezone.utc).date().isoformat()
    result = subprocess.run([wine_exec, "orvanta.exe", "--replay", "Z:" + script], cwd=folder,
                            capture_output=True, stdin=subprocess.DEVNULL, text=True,
                            timeout=TIMEOUT)
    after = datetime.datetime.now(datetime.timezone.utc).date().isoformat()
    if result.returncode != 0:
        failures.append(f"exit status {result.returncode}; stderr {result.stderr!r}")
    # The host's own log lines share standard output; the replay's lines are
    # the ones that start with a bridge channel.
    lines = [line for line in result.stdout.splitlines()
             if line.startswith(CORE) or line.startswith(APP)]
    if len(lines) != len(STEPS):
        failures.append(f"{len(lines)} replies for {len(STEPS)} requests: {result.stdout!r}")
    for index, ((channel, message, expected), line) in enumerate(zip(STEPS, lines)):
        got_channel, _, reply = line.partition("\t")
        if got_channel != channel or not matches(reply, expected):
            failures.append(f"request {index + 1} ({channel} {message}): reply {reply!r}, "
                            f"expected {expected!r}")
    logged = [line for line in result.stdout.splitlines() if line not in lines]
    if any("e2e-key" in line for line in logged):
        failures.append(f"the API key appears in a log line: {logged!r}")
    failures += heartbeat_failures(wine_exec, tool, {before, after})
    return failures


def heartbeat_failures(wine_exec, tool, today):
    if not heartbeat_files(wine_exec):
        return ["no heartbeat file of the default app in the Wine prefix"]
    # Apps created over the bridge have no package name: the key is "." + name.
    result = subprocess.run([wine_exec, tool, "show", "." + DEFAULT], capture_output=True,
                            stdin=subprocess.DEVNULL, text=True, timeout=TIMEOUT)
    if result.returncode != 0:
        return [f"nimbus-heartbeat show failed ({result.returncode}): {result.stderr!r}"]
    record = json.loads(result.stdout)
    failures = []
    if record["last_logged_date"] not in today:
        failures.append(f"last logged date {record['last_logged_date']!r}, expected {today}")
    agents = record["agents"]
    if (len(agents) != 1 or agents[0]["agent"] != USER_AGENT or len(agents[0]["dates"]) != 1
            or agents[0]["dates"][0] not in today):
        failures.append(f"stored heartbeats {agents!r}, expected today under {USER_AGENT!r}")
    return failures


DESKTOP_FILE = "nimbus-services-desktop.json"
FALLBACK_FILE = "nimbus-services.json"


def complete_config(api_key, app_id, project_id):
    return json.dumps({
        "project_info": {"project_number": "1", "project_id": project_id},
        "client": [{"client_info": {"mobilesdk_app_id": app_id,
                                    "android_client_info": {"package_name": "com.example.x"}},
                    "api_key": [{"current_key": api_key}]}],
    })


# Another project's, planted where the host is started from (a Downloads
# folder, a script's folder).
FOREIGN_CONFIG = complete_config("foreign-key", "1:666:android:foreign", "foreign-project")
# The program's own, in a copy of the bundle.
OWN_CONFIG = complete_config("own-key", "1:777:android:own", "own-project")

# The host started from another folder: (case, program folder, the name the
# program's own file has beside it, the files planted in the working
# directory). A program folder of None is the bundle as built, with its
# example file; any other is a copy of the bundle under that name, with
# OWN_CONFIG.
WORKING_DIRECTORY_CASES = [
    ("a foreign file in the working directory", None, DESKTOP_FILE,
     {DESKTOP_FILE: FOREIGN_CONFIG}),
    ("no file in the working directory", None, DESKTOP_FILE, {}),
    ("only the second name beside the program, both in the working directory", "Orvanta",
     FALLBACK_FILE, {DESKTOP_FILE: FOREIGN_CONFIG, FALLBACK_FILE: FOREIGN_CONFIG}),
    ("a program folder with a non-ASCII name", "Orvanta pr\u00f6gram \u4e2d\u6587 \U0001F600",
     DESKTOP_FILE, {DESKTOP_FILE: FOREIGN_CONFIG}),
]


def required_options(config_path):
    """API key, app ID and project ID of a configuration file whose first
    client is the one the host selects."""
    with open(config_path, encoding="utf-8") as f:
        config = json.load(f)
    client = config["client"][0]
    return (client["api_key"][0]["current_key"], client["client_info"]["mobilesdk_app_id"],
            config["project_info"]["project_id"])


def options_come_from_beside_the_program(bundle, wine_exec, tool, work):
    failures = []
    script = os.path.join(work, "initialize.txt")
    with open(script, "w", newline="\n") as f:
        # All required options empty: each must come from the file.
        f.write(CORE + "initializeApp\t[" + text(DEFAULT) + "," + options("", "", "", "") + "]\n")
    # Wine turns the program's Linux path into a Windows one in the locale's
    # encoding: UTF-8, for the non-ASCII folder.
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    for index, (case, program_name, own_name, planted) in enumerate(WORKING_DIRECTORY_CASES):
        case_work = os.path.join(work, str(index))
        os.makedirs(case_work)
        if program_name is None:
            program = bundle
        else:
            program = os.path.join(case_work, program_name)
            os.makedirs(program)
            for name in os.listdir(bundle):
                if name.endswith(".exe") or name.endswith(".dll"):
                    shutil.copy(os.path.join(bundle, name), program)
            shutil.copytree(os.path.join(bundle, "data"), os.path.join(program, "data"))
            with open(os.path.join(program, own_name), "w") as f:
                f.write(OWN_CONFIG)
        working_directory = os.path.join(case_work, "Downloads")
        os.makedirs(working_directory)
        for name, content in planted.items():
            with open(os.path.join(working_directory, name), "w") as f:
                f.write(content)
        api_key, app_id, project_id = required_options(os.path.join(program, own_name))
        expected = "[" + response(DEFAULT, options(api_key, app_id, "", project_id)) + "]"
        result = subprocess.run([wine_exec, os.path.join(program, "orvanta.exe"), "--replay",
                                 "Z:" + script], cwd=working_directory, env=environment,
                                capture_output=True, stdin=subprocess.DEVNULL, text=True,
                                errors="replace", timeout=TIMEOUT)
        if result.returncode != 0:
            failures.append(f"{case}: exit status {result.returncode}; "
                            f"stderr {result.stderr!r}")
        replies = [line.partition("\t")[2] for line in result.stdout.splitlines()
                   if line.startswith(CORE)]
        if replies != [expected]:
            failures.append(f"{case}: replies {replies!r}, expected [{expected!r}]; "
                            f"output {result.stdout!r}")
    return failures


CASES = [replay_drives_all_six_channels, options_come_from_beside_the_program]


def main(bundle, wine_exec, tool, report):
    # The bundle's own folder (build/<preset>) holds the cases' folders.
    temp_root = os.path.join(os.path.dirname(bundle), "nimbus_bridge_end_to_end.tmp")
    return run_cases("NimbusBridgeEndToEnd", CASES, report, bundle, wine_exec, tool,
                     temp_root=temp_root)


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                  os.path.abspath(sys.argv[3]), sys.argv[4]))
