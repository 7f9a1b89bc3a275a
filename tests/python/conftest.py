"""What the module's tests share: the build they test (ACCTOKEN_BUILD, set
by CTest, whose python/ folder is on PYTHONPATH), the home domain as CMake
was given it, and each lane engine in turn."""
import os

import pytest
from hypothesis import settings

import acctoken
from acctoken import _acctoken

# Examples drawn the same way on every run: a failure in CI repeats.
settings.register_profile("acctoken", max_examples=300, deadline=None, derandomize=True,
                          database=None)
settings.load_profile("acctoken")

ENGINES = ("avx512", "avx2", "none")

# How engine() names each, as acctoken-batch --version does.
DESCRIPTIONS = {
    "avx512": "AVX-512, 16 records to a compress",
    "avx2": "AVX2, 8 records to a compress",
    "none": "none, one record at a time",
}

# The CPU's flags that each engine needs, as Linux lists them.
NEEDS = {
    "avx512": {"avx512f", "avx512bw", "avx512vl", "avx512vbmi", "avx512_vbmi2", "bmi1", "bmi2",
               "avx2"},
    "avx2": {"avx2", "bmi1", "bmi2"},
    "none": set(),
}


def cpu_flags():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def can_run(engine):
    """Whether this build and CPU run the engine: the build's vector code, and
    the CPU's flags."""
    if engine == "none":
        return True
    return os.environ.get("ACCTOKEN_TEST_HAS_VECTOR") == "1" and NEEDS[engine] <= cpu_flags()


@pytest.fixture(params=ENGINES)
def engine(request):
    """Each lane engine in turn, forced whatever this CPU's default; one this
    CPU cannot run is skipped, and one it can run but the module refuses
    fails."""
    name = request.param
    chosen = acctoken.engine()
    if not _acctoken._use_engine(name):
        if can_run(name):
            pytest.fail(f"this CPU runs the {name} engine, but the module would not take it")
        pytest.skip(f"this build or CPU has no {name} engine")
    assert acctoken.engine() == DESCRIPTIONS[name]
    yield name
    _acctoken._use_engine(next(e for e in ENGINES if DESCRIPTIONS[e] == chosen))


@pytest.fixture(scope="session")
def domain():
    """The home domain as CMake was given it, not as the module says."""
    return os.environ.get("ACCTOKEN_TEST_HOME_DOMAIN", "example.com")


@pytest.fixture(scope="session")
def build():
    return os.environ["ACCTOKEN_BUILD"]


def pytest_configure(config):
    # Debian's distributed on its tornado: not ours to mend.
    config.addinivalue_line("filterwarnings",
                            "ignore:make_current is deprecated:DeprecationWarning")
