"""One table of the guards' cases (tests/parity/guard_cases.json) through every front end: each
policy case through the tool's policy set, the binding's compose_policy and set_policy and the
Ansible module; each run case through the tool's run and the binding's run. All of them must
reach the table's verdict, say the library's words for it and store the same records."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import dravretention as dr
from dravretention import Policy, Target

TOP = pathlib.Path(__file__).resolve().parents[2]
CASES = json.loads((TOP / "tests" / "parity" / "guard_cases.json").read_text(encoding="utf-8"))
TOOL = pathlib.Path(os.environ.get("DRAV_BUILD_DIR", TOP / "build")) / "tools" / "dravretention"
FIELDS = ("policy_type", "keep_hourly", "keep_daily", "keep_weekly", "keep_monthly",
          "keep_yearly", "keep_last")


def policy_of(values):
    return Policy(**dict(zip(FIELDS, values)))


def tool_args(options):
    args = []
    for key, value in options.items():
        if key in ("periodic", "recent", "allow_prune_all"):
            args.append("--" + key.replace("_", "-"))
        elif key == "policy_type":
            args += ["--policy-type", str(value)]
        elif key == "timezone":
            args += ["--timezone", value]
        else:
            args += ["--" + key.replace("_", "-"), str(value)]
    return args


def run_tool(*args):
    return subprocess.run([str(TOOL), *args], capture_output=True, text=True, check=False)


def stored(name):
    policy = dr.get_policy("parity", name)
    zone = dr.get_timezone("parity", name)
    return (policy if policy else None), (zone if zone is not dr.NOT_CONFIGURED else None)


def tool_policy(index, options):
    name = f"tool-{index}"
    done = run_tool("policy", "set", "parity", name, *tool_args(options))
    verdict = {0: "stored", 1: "refused", 2: "refused", 4: "prune-all"}.get(done.returncode,
                                                                          "failed")
    return verdict, done.stderr, stored(name)


def python_policy(index, options):
    name = f"python-{index}"
    counts = {k: v for k, v in options.items() if k.startswith("keep_")}
    try:
        policy = dr.compose_policy(policy_type=options.get("policy_type"),
                                   periodic=options.get("periodic"), recent=options.get("recent"),
                                   allow_prune_all=options.get("allow_prune_all", False), **counts)
        if "timezone" in options:
            problem = dr.zone_problem(options["timezone"])
            if problem:
                raise ValueError(problem)
        dr.set_policy("parity", name, policy,
                      allow_prune_all=options.get("allow_prune_all", False))
        if "timezone" in options:
            dr.set_timezone("parity", name, options["timezone"])
    except dr.PruneAllError as error:
        return "prune-all", str(error), stored(name)
    except ValueError as error:
        return "refused", str(error), stored(name)
    return "stored", "", stored(name)


@pytest.fixture(scope="module")
def ansible_outcomes(tmp_path_factory):
    """The Ansible module's result of every policy case, from one run of parity.yml."""
    work = tmp_path_factory.mktemp("ansible")
    results = work / "results.json"
    env = dict(os.environ, HOME=str(work), ANSIBLE_LOCAL_TEMP=str(work / "tmp"),
               ANSIBLE_REMOTE_TEMP=str(work / "tmp"),
               ANSIBLE_COLLECTIONS_PATH=str(TOP / "ansible"),
               ANSIBLE_PYTHON_INTERPRETER=sys.executable, ANSIBLE_NOCOLOR="1",
               ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_LOCALHOST_WARNING="0",
               ANSIBLE_INVENTORY_UNPARSED_WARNING="0",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run(
        ["ansible-playbook", "-i", "localhost,", str(TOP / "tests" / "parity" / "parity.yml"),
         "-e", f"cases_file={TOP / 'tests' / 'parity' / 'guard_cases.json'}",
         "-e", f"results_file={results}"],
        capture_output=True, text=True, env=env, check=False)
    assert results.exists(), done.stdout + done.stderr
    return json.loads(results.read_text(encoding="utf-8"))


def ansible_policy(outcome):
    if not outcome.get("failed"):
        policy = outcome["policy"]
        return "stored", "", (Policy(**policy) if policy else None, outcome["timezone"])
    prune_all = any(name.startswith("RETENTION_PROBLEM_KEEPS_NOTHING")
                    for name in outcome.get("problems", []))
    return ("prune-all" if prune_all else "refused"), outcome["msg"], (None, None)


@pytest.mark.parametrize("index", range(len(CASES["policies"])),
                         ids=[c["what"] for c in CASES["policies"]])
def test_a_policy_case_has_one_verdict_everywhere(index, ansible_outcomes):
    case = CASES["policies"][index]
    wanted_policy = policy_of(case["policy"]) if "policy" in case else None
    wanted = (wanted_policy, case.get("zone"))
    outcomes = {
        "tool": tool_policy(index, case["options"]),
        "python": python_policy(index, case["options"]),
        "ansible": ansible_policy(ansible_outcomes[index]),
    }
    for front_end, (verdict, message, records) in outcomes.items():
        assert verdict == case["verdict"], (front_end, message)
        assert case.get("says", "") in message, (front_end, message)
        if verdict == "stored":
            assert records == wanted, front_end
        elif front_end != "ansible":
            assert records == (None, None), (front_end, "stored something")


def targets_of(spec):
    if "ids" in spec:
        return [Target(name, 1700000000 + i) for i, name in enumerate(spec["ids"])]
    return [Target(f"s{i}", 1700000000 + i * spec["every"]) for i in range(spec["count"])]


@pytest.mark.parametrize("case", CASES["runs"], ids=[c["what"] for c in CASES["runs"]])
def test_a_run_case_has_one_verdict_everywhere(case, tmp_path):
    dr.set_policy("parity", "run", policy_of(case["policy"]), lenient=True, allow_prune_all=True)
    if "zone" in case:
        dr.set_timezone("parity", "run", case["zone"], lenient=True)
    targets = targets_of(case["targets"])
    extra = case.get("extra_drop", 0)
    lines = tmp_path / "targets.txt"
    lines.write_text("".join(f"{t.id} {t.time}\n" for t in targets), encoding="utf-8")

    done = run_tool("run", "parity", "run", str(lines), "--extra-drop", str(extra))
    tool = ({0: "pruned", 1: "refused", 4: "prune-all"}.get(done.returncode, "failed"),
            done.stderr, len(done.stdout.splitlines()))
    try:
        python = ("pruned", "", len(dr.run("parity", "run", targets, extra_drop=extra)))
    except dr.PruneAllError as error:
        python = ("prune-all", str(error), 0)
    except (ValueError, dr.Error) as error:
        python = ("refused", str(error), 0)

    for front_end, (verdict, message, pruned) in {"tool": tool, "python": python}.items():
        assert verdict == case["verdict"], (front_end, message)
        assert case.get("says", "") in message, (front_end, message)
        assert pruned == case.get("pruned", 0), front_end
