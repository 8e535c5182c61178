"""How busy the machine was while each figure of bench/run was measured.

Two figures per measurement: the 1-minute load average (lowest and highest seen at the starts
and ends of its runs), which counts the benchmark's own programs too (about 1 while a
single-threaded tool runs, up to 15 while `-j 15` does), and the cores kept busy by everything
else, on average over the measured runs: the busy CPU time of the whole machine (/proc/stat)
less the CPU time of this benchmark and the programs it ran (getrusage of itself and its
children), divided by the wall time. The second is the one that says whether other work
disturbed a figure.
"""

import os
import resource
import time


def _busy_seconds():
    """CPU time of the whole machine outside idle and iowait, and time stolen by the host."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    user, nice, system, _idle, _iowait, irq, softirq = fields[:7]
    steal = fields[7] if len(fields) > 7 else 0
    ticks = os.sysconf("SC_CLK_TCK")
    return (user + nice + system + irq + softirq) / ticks, steal / ticks


def _own_seconds():
    total = 0.0
    for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN):
        usage = resource.getrusage(who)
        total += usage.ru_utime + usage.ru_stime
    return total


class _Totals:
    def __init__(self):
        self.wall = 0.0
        self.others = 0.0
        self.steal = 0.0
        self.loads = []


class LoadMeter:
    """Accumulates, per key, the load seen over the runs measured under that key."""

    def __init__(self):
        self.totals = {}

    def measure(self, key, action):
        """Runs action() and charges the load seen meanwhile to key; gives back its result."""
        totals = self.totals.setdefault(key, _Totals())
        totals.loads.append(os.getloadavg()[0])
        busy, steal = _busy_seconds()
        own = _own_seconds()
        start = time.perf_counter()
        result = action()
        wall = time.perf_counter() - start
        busy_after, steal_after = _busy_seconds()
        totals.others += max(0.0, (busy_after - busy) - (_own_seconds() - own))
        totals.steal += steal_after - steal
        totals.wall += wall
        totals.loads.append(os.getloadavg()[0])
        return result

    def text(self, *keys):
        """"1.2-3.4 (others 0.8)": the load averages seen and the other work's busy cores,
        over the runs of all the keys given."""
        seen = [self.totals[key] for key in keys if key in self.totals]
        if not seen:
            return ""
        loads = [load for totals in seen for load in totals.loads]
        wall = sum(totals.wall for totals in seen)
        others = sum(totals.others for totals in seen) / wall if wall > 0 else 0.0
        return "%.1f-%.1f (others %.1f)" % (min(loads), max(loads), others)

    def steal_text(self):
        wall = sum(totals.wall for totals in self.totals.values())
        steal = sum(totals.steal for totals in self.totals.values())
        return "%.2f cores" % (steal / wall) if wall > 0 else "none measured"


COLUMN = "load (others)"
EXPLANATION = ("load: the 1-minute load average, lowest and highest at the starts and ends of "
               "the runs (it counts the measured programs themselves); others: the cores that "
               "other work kept busy on average while they ran (/proc/stat less this "
               "benchmark's own CPU time)")
