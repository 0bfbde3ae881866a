"""Progress of long fits. The optimisers report each iteration to the reporter of the
current context, which :func:`progress` installs; without one a report costs a lookup.

>>> import tavkit
>>> with tavkit.progress(callback=print_it):      # doctest: +SKIP
...     tavkit.QuantReg(y, X).fit()
"""
import contextvars
import sys
import time
from contextlib import contextmanager

_CURRENT = contextvars.ContextVar("tavkit_progress", default=None)


class Reporter:
    """Passes each report to ``callback`` (a dict: stage, iteration, value, elapsed)
    and, when ``verbose``, writes it to ``stream`` once the fit has run ``after``
    seconds, at most every ``every`` seconds: one line per report, or with ``line``
    one line rewritten in place and cleared at the end."""

    def __init__(self, callback=None, verbose=False, stream=None, after=2.0, every=0.5,
                 line=False):
        self.callback, self.verbose, self.line = callback, verbose, line
        self.stream = stream if stream is not None else sys.stderr
        self.after, self.every = after, every
        self.start = time.monotonic()
        self.last = None
        self.width = 0

    def __call__(self, stage, iteration, value=None):
        now = time.monotonic()
        info = {"stage": stage, "iteration": iteration, "value": value,
                "elapsed": now - self.start}
        if self.callback is not None:
            self.callback(info)
        if not self.verbose or info["elapsed"] < self.after or (
                self.last is not None and now - self.last < self.every):
            return
        self.last = now
        text = f"tavkit: {stage}, iteration {iteration}"
        if value is not None:
            text += f", {value:.8g}"
        text += f" ({info['elapsed']:.0f} s)"
        if self.line:
            self.stream.write("\r" + text.ljust(self.width))
            self.width = len(text)
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def close(self):
        if self.line and self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()


@contextmanager
def progress(callback=None, verbose=None, after=2.0, every=0.5, stream=None, line=False):
    """Report the iterations of the fits run inside the block.

    ``callback(info)`` gets every report (info: "stage", "iteration", "value" (the
    objective or the duality gap, or None), "elapsed" seconds). ``verbose`` (the
    default when no callback is given) writes the reports to ``stream`` (stderr) once
    a fit has run ``after`` seconds, at most every ``every`` seconds; ``line`` keeps
    them on one line rewritten in place, cleared at the end.
    """
    if verbose is None:
        verbose = callback is None
    reporter = Reporter(callback, verbose, stream, after, every, line)
    token = _CURRENT.set(reporter)
    try:
        yield reporter
    finally:
        _CURRENT.reset(token)
        reporter.close()


def report(stage, iteration, value=None):
    """Tell the current reporter, if any, that ``stage`` reached ``iteration``."""
    reporter = _CURRENT.get()
    if reporter is not None:
        reporter(stage, iteration, value)
