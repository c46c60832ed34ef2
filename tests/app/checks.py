"""What the test scripts here share: each failed check is said in one line
and kept, and the script's exit status says whether any failed."""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def finish(passed=None):
    """The exit status; passed is said instead of the count when all held."""
    print(passed if passed and not failures else f"{len(failures)} failures")
    return 1 if failures else 0
