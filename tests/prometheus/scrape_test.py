#!/usr/bin/env python3
"""korvane's metrics through the real components: node_exporter's textfile collector reads the
file `korvane -metrics -output` wrote, and a Prometheus server scrapes node_exporter; every
repository's needs_action and path read back from Prometheus' query API must be what
`korvane -json` says.

    scrape_test.py KORVANE_BINARY

Both servers listen on 127.0.0.1 on free ports, keep their data in a temporary directory, and
are stopped by their process ids whatever happens (and by the kernel should this process die
first). Every wait is bounded. Exits 77 (skipped) when prometheus, prometheus-node-exporter or
promtool is not installed (scripts/install-deps.sh test installs them).
"""

import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
PROMETHEUS = "/usr/bin/prometheus"
PROMTOOL = "/usr/bin/promtool"
FAMILIES = [
    "korvane_repository_needs_action",
    "korvane_repository_error",
    "korvane_repository_dirty_files",
    "korvane_repository_conflicts",
    "korvane_repository_ahead_commits",
    "korvane_repository_behind_commits",
    "korvane_repository_stashes",
    "korvane_repository_unpushed_branches",
    "korvane_repository_operation",
    "korvane_repository_last_commit_timestamp_seconds",
    "korvane_repositories",
    "korvane_scan_duration_seconds",
    "korvane_last_run_timestamp_seconds",
]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def git(env, cwd, *args):
    subprocess.run(["git", *args], cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def commit(env, repo, name, text, message):
    with open(os.path.join(repo, name), "w", encoding="utf-8") as f:
        f.write(text)
    git(env, repo, "add", name)
    git(env, repo, "commit", "-q", "-m", message)


def make_repositories(tmp, env):
    """Repositories in several states; returns name -> path."""
    top = os.path.join(tmp, "repos")
    os.makedirs(top)
    repos = {}

    def fresh(name, dirname=None):
        path = os.path.join(top, dirname or name)
        git(env, top, "init", "-q", "-b", "main", path)
        commit(env, path, "README.md", "hello\n", "first")
        repos[name] = path
        return path

    fresh("clean")
    dirty = fresh("dirty")
    with open(os.path.join(dirty, "README.md"), "a", encoding="utf-8") as f:
        f.write("more\n")
    with open(os.path.join(dirty, "new.txt"), "w", encoding="utf-8") as f:
        f.write("new\n")
    stash = fresh("stash")
    with open(os.path.join(stash, "README.md"), "a", encoding="utf-8") as f:
        f.write("kept aside\n")
    git(env, stash, "stash", "-q")
    merging = fresh("merging")
    git(env, merging, "checkout", "-q", "-b", "side")
    commit(env, merging, "README.md", "side\n", "side")
    git(env, merging, "checkout", "-q", "main")
    commit(env, merging, "README.md", "main\n", "main")
    subprocess.run(["git", "merge", "-q", "side"], cwd=merging, env=env, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A remote, a branch ahead of its upstream and a branch that no remote has.
    remote = os.path.join(tmp, "remote.git")
    git(env, tmp, "init", "-q", "--bare", "-b", "main", remote)
    pushed = fresh("pushed")
    git(env, pushed, "remote", "add", "origin", remote)
    git(env, pushed, "push", "-q", "-u", "origin", "main")
    ahead = os.path.join(top, "ahead")
    git(env, top, "clone", "-q", remote, ahead)
    commit(env, ahead, "notes.txt", "local\n", "local only")
    repos["ahead"] = ahead
    unpushed = os.path.join(top, "unpushed")
    git(env, top, "clone", "-q", remote, unpushed)
    git(env, unpushed, "checkout", "-q", "-b", "topic")
    commit(env, unpushed, "topic.txt", "topic\n", "topic")
    git(env, unpushed, "checkout", "-q", "main")
    repos["unpushed"] = unpushed
    # A path with a double quote and a backslash, which the label must carry unchanged.
    fresh("quoted", 'we "said" \\ this')
    repos["missing"] = os.path.join(top, "missing")
    return repos


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_parent():
    # The server gets SIGTERM if this process dies before it could stop it.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def http_get(url):
    with urllib.request.urlopen(url, timeout=5) as response:
        return response.read().decode("utf-8")


def wait_for(what, probe, seconds):
    """Calls probe() until it returns something true, for at most `seconds`."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            result = probe()
            if result:
                return result
        except (OSError, ValueError) as e:
            last = e
        time.sleep(0.2)
    fail(f"{what}: nothing after {seconds}s (last error: {last})")


class Server:
    """A server process, stopped by its process id when the block ends."""

    def __init__(self, name, argv, log_dir):
        self.name = name
        self.log = open(os.path.join(log_dir, name + ".log"), "wb")
        self.process = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)

    def __enter__(self):
        return self

    def check_running(self):
        if self.process.poll() is not None:
            self.log.flush()
            with open(self.log.name, "rb") as f:
                tail = f.read()[-3000:].decode("utf-8", "replace")
            fail(f"{self.name} exited with {self.process.returncode}:\n{tail}")

    def __exit__(self, *exc):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=15)
        self.log.close()
        return False


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    korvane = os.path.abspath(sys.argv[1])
    for program in (NODE_EXPORTER, PROMETHEUS, PROMTOOL):
        if not os.access(program, os.X_OK):
            print(f"skipped: {program} is not installed (scripts/install-deps.sh test)")
            return 77

    tmp = tempfile.mkdtemp(prefix="korvane-scrape-")
    try:
        return run(korvane, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run(korvane, tmp):
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    env = {
        "PATH": "/usr/bin:/bin", "HOME": home, "GIT_CONFIG_NOSYSTEM": "1", "TZ": "UTC",
        "LC_ALL": "C.UTF-8", "GIT_AUTHOR_NAME": "Tester", "GIT_AUTHOR_EMAIL": "t@example.org",
        "GIT_COMMITTER_NAME": "Tester", "GIT_COMMITTER_EMAIL": "t@example.org",
        "GIT_AUTHOR_DATE": "2024-01-02T03:04:05Z", "GIT_COMMITTER_DATE": "2024-01-02T03:04:05Z",
    }
    repos = make_repositories(tmp, env)
    config = os.path.join(tmp, "repos.ini")
    with open(config, "w", encoding="utf-8") as f:
        f.write("[projects]\n")
        for name, path in sorted(repos.items()):
            f.write(f"{name} = `{path}`\n")

    textfiles = os.path.join(tmp, "textfiles")
    os.makedirs(textfiles)
    prom_file = os.path.join(textfiles, "korvane.prom")
    run_env = {"PATH": "/usr/bin:/bin", "HOME": home, "TZ": "UTC"}
    written = subprocess.run([korvane, "-config", config, "-metrics", "-output", prom_file],
                             env=run_env, capture_output=True, text=True, timeout=120)
    if written.returncode != 0 or written.stdout or written.stderr:
        fail(f"korvane -metrics -output: status {written.returncode}\n{written.stderr}")
    report = json.loads(subprocess.run([korvane, "-config", config, "-json"], env=run_env,
                                       capture_output=True, text=True, timeout=120,
                                       check=True).stdout)
    expected = {r["name"]: r for r in report["results"]}
    if set(expected) != set(repos):
        fail(f"-json lists {sorted(expected)}, not {sorted(repos)}")
    if not any(r["needs_action"] for r in expected.values()) or all(
            r["needs_action"] for r in expected.values()):
        fail("the repositories should differ in needs_action")
    print(f"ok: korvane wrote {os.path.getsize(prom_file)} bytes for {len(repos)} repositories")

    check = subprocess.run([PROMTOOL, "check", "metrics"], stdin=open(prom_file, "rb"),
                           capture_output=True, text=True, timeout=60)
    if check.returncode != 0 or check.stdout or check.stderr:
        fail(f"promtool check metrics:\n{check.stdout}{check.stderr}")
    print("ok: promtool check metrics says nothing")

    exporter_port = free_port()
    exporter_url = f"http://127.0.0.1:{exporter_port}/metrics"
    with Server("node-exporter", [
            NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{exporter_port}",
            "--collector.disable-defaults", "--collector.textfile",
            f"--collector.textfile.directory={textfiles}"], tmp) as exporter:

        def scrape():
            exporter.check_running()
            return http_get(exporter_url)

        started = time.monotonic()
        page = wait_for("node_exporter's /metrics", scrape, 30)
        print(f"ok: node_exporter answered after {time.monotonic() - started:.2f}s")
        for family in FAMILIES:
            if f"# TYPE {family} gauge\n" not in page:
                fail(f"node_exporter does not expose {family}:\n{page[:3000]}")
        if "\nnode_textfile_scrape_error 0\n" not in page:
            fail(f"node_exporter: the textfile collector failed:\n{page[:3000]}")
        took = []
        for _ in range(5):
            t = time.monotonic()
            http_get(exporter_url)
            took.append(time.monotonic() - t)
        print(f"ok: every family exposed, node_textfile_scrape_error 0; a scrape takes "
              f"{min(took) * 1000:.1f} ms")

        prometheus_port = free_port()
        prometheus_url = f"http://127.0.0.1:{prometheus_port}"
        prometheus_yml = os.path.join(tmp, "prometheus.yml")
        with open(prometheus_yml, "w", encoding="utf-8") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{exporter_port}']\n")
        with Server("prometheus", [
                PROMETHEUS, f"--config.file={prometheus_yml}",
                f"--storage.tsdb.path={os.path.join(tmp, 'tsdb')}",
                f"--web.listen-address=127.0.0.1:{prometheus_port}", "--log.level=warn"],
                tmp) as prometheus:

            def query(expr):
                prometheus.check_running()
                answer = json.loads(http_get(
                    prometheus_url + "/api/v1/query?" + urllib.parse.urlencode({"query": expr})))
                if answer.get("status") != "success":
                    raise ValueError(str(answer))
                return answer["data"]["result"]

            def needs_action_of_all():
                result = query("korvane_repository_needs_action")
                return result if len(result) == len(repos) else None

            result = wait_for("Prometheus' korvane_repository_needs_action", needs_action_of_all, 90)
            seen = set()
            for sample in result:
                labels = sample["metric"]
                name = labels.get("name")
                if name not in expected:
                    fail(f"Prometheus has an unknown repository: {labels}")
                seen.add(name)
                want = 1 if expected[name]["needs_action"] else 0
                if float(sample["value"][1]) != want:
                    fail(f"{name}: needs_action {sample['value'][1]} in Prometheus, {want} in -json")
                if labels.get("path") != expected[name]["path"]:
                    fail(f"{name}: path label {labels.get('path')!r}, -json "
                         f"{expected[name]['path']!r}")
                if labels.get("job") != "node":
                    fail(f"{name}: scraped by an unexpected job: {labels}")
            if seen != set(repos):
                fail(f"Prometheus has {sorted(seen)}, not {sorted(repos)}")
            print(f"ok: Prometheus reads back needs_action and path of all {len(repos)} "
                  "repositories as -json has them")

            errors = {s["metric"]["name"]: float(s["value"][1])
                      for s in query("korvane_repository_error")}
            if errors.get("missing") != 1 or any(v != 0 for k, v in errors.items() if k != "missing"):
                fail(f"korvane_repository_error: {errors}")
            operation = query("korvane_repository_operation")
            if [(s["metric"]["name"], s["metric"]["operation"]) for s in operation] != [
                    ("merging", "MERGING")]:
                fail(f"korvane_repository_operation: {operation}")
            unpushed = {s["metric"]["name"]: float(s["value"][1])
                        for s in query("korvane_repository_unpushed_branches > 0")}
            if unpushed != {"unpushed": 1}:
                fail(f"korvane_repository_unpushed_branches > 0: {unpushed}")
            stale = query('time() - node_textfile_mtime_seconds{file=~"(.*/)?korvane\\\\.prom"}')
            if len(stale) != 1 or not 0 <= float(stale[0]["value"][1]) < 600:
                fail(f"the report's age from node_textfile_mtime_seconds: {stale}")
            print("ok: the error, operation and unpushed gauges and the file's age agree")
    print("scrape_test: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
