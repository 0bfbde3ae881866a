"""Figures for the results' plot() methods: matplotlib is imported here, on first use,
and only its object interface is used (no pyplot), so no window or GUI backend is
involved and nothing is shown; PNG output goes through the Agg renderer."""

# Size of a new figure in inches at 100 dots per inch: 800 x 500 pixels.
FIGSIZE = (8.0, 5.0)
DPI = 100


def axes(ax=None):
    """The figure and axes to draw on: those of ``ax``, or a new figure."""
    try:
        from matplotlib.figure import Figure
    except ImportError:
        raise ImportError("plot() needs matplotlib (Debian: apt-get install "
                          "python3-matplotlib)") from None
    if ax is not None:
        return ax.figure, ax
    fig = Figure(figsize=FIGSIZE, dpi=DPI)
    return fig, fig.add_subplot()
