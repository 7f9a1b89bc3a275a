"""What the benchmarks share: the CPU as Linux reports it, and how their
figures are summed up."""
import statistics


def cpu():
    """The CPU as Linux reports it: vendor, family, model, stepping, name,
    and whether a hypervisor runs it."""
    fields = {}
    with open("/proc/cpuinfo") as info:
        for line in info:
            if not line.strip():
                break
            name, _, value = line.partition(":")
            fields[name.strip()] = value.strip()
    return {
        "vendor": fields.get("vendor_id", "?"),
        "family": int(fields.get("cpu family", "-1")),
        "model": int(fields.get("model", "-1")),
        "stepping": int(fields.get("stepping", "-1")),
        "name": fields.get("model name", "?"),
        "hypervisor": "hypervisor" in fields.get("flags", "").split(),
    }


def cpu_line(machine):
    """The CPU in one line, as the figures name it."""
    return (f"CPU: {machine['vendor']}, family {machine['family']:#x}, model "
            f"{machine['model']:#x}, stepping {machine['stepping']} ({machine['name']}), "
            f"{'under a hypervisor' if machine['hypervisor'] else 'no hypervisor'}")


def summary(rates):
    return f"{statistics.median(rates):,.0f} ({min(rates):,.0f}-{max(rates):,.0f})"


def ratio(a, b):
    """Of the medians, of the best runs, and the median of each repetition's
    own ratio: its two runs are next to each other in time, so that the
    drift of a shared host between repetitions cancels there."""
    paired = statistics.median(x / y for x, y in zip(a, b))
    return (f"{statistics.median(a) / statistics.median(b):.2f} median, "
            f"{max(a) / max(b):.2f} best, {paired:.2f} median of each repetition's")
