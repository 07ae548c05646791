"""A pytest plugin: a run in which every test was skipped ends with exit status 77, which CTest
reports as a skipped test (SKIP_RETURN_CODE), not as a pass; the reasons are in its output."""
SKIPPED_STATUS = 77


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    stats = reporter.stats if reporter else {}
    if exitstatus == 0 and stats.get("skipped") and not stats.get("passed"):
        session.exitstatus = SKIPPED_STATUS
