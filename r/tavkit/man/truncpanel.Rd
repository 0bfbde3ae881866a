\name{truncpanel}
\alias{truncpanel}
\title{Fixed-effects truncated panel by within-group pairwise trimmed LAD or LS}
\description{
Fits \eqn{y_{it} = a_i + x_{it}'b + e_{it}}, observed only when positive (a sample
truncated from below at zero), by the trimmed least absolute deviations (or least
squares) of the pairs of observations within each group.
}
\usage{
truncpanel(formula, data, id = NULL, loss = c("lad", "ls"),
           cov_type = c("cluster", "robust"), small_sample = TRUE, start = NULL,
           max_iter = 200, subset = NULL, na.action = NULL)
}
\arguments{
\item{formula}{\code{y ~ x1 + x2 | g}, as in \code{\link{censpanel}}; the outcome must
  be positive.}
\item{data}{a data frame holding the variables.}
\item{id}{the group index when the formula has no \code{| g} part.}
\item{loss}{\code{"lad"} (exact LAD fits of the step, starting from the \code{"ls"}
  fit) or \code{"ls"} (least-squares fits of the step).}
\item{cov_type}{\code{"cluster"} (by group, the default) or \code{"robust"}
  (observations independent given the fixed effects).}
\item{small_sample}{for \code{"cluster"}: apply G/(G-1) and Student's t with G-1 degrees of freedom (the
  default), or neither.}
\item{start}{starting coefficients (zeros by default).}
\item{max_iter}{the most refits of each descent.}
\item{subset}{an expression in the variables of \code{data} that selects the rows
  to use, as in \code{lm}.}
\item{na.action}{\code{na.omit} (the default) drops rows with NA or NaN;
  \code{na.fail} refuses them.}
}
\details{
A pair with index difference \eqn{d} and \eqn{u = y_i - y_j - d} loses \eqn{|u|}
(\eqn{u^2} for \code{"ls"}) when \eqn{-y_j < d < y_i}, and \eqn{y_i} below or
\eqn{y_j} above that region (squared for \code{"ls"}). At the current coefficients
\code{tavprep2a} writes the problem of the pairs inside the region; \code{tavladth}
(or least squares) fits the step, which is halved until the objective does not rise,
until the step is negligible. The objective is not convex: a Nelder-Mead search follows
and the refits resume from any lower point it finds. The data are scaled to unit size
for the fit and the estimates mapped back. The covariance is
\eqn{H^{-1} V H^{-1}} with \eqn{H} the central difference of the gradient and \eqn{V}
the outer product of the group sums of the pair scores (\code{"cluster"}) or the
variance of their sum for observations independent given the fixed effects
(\code{"robust"}). For \code{"cluster"} one group is refused; fewer than 30 warn.
An exact LAD problem of pairs that needs more memory than is available (about
\eqn{24k + 64} bytes per pair for \eqn{k} regressors; the budget is the system's
available memory, at most the address-space limit, or
\code{options(tavkit.available_memory = bytes)}) is refused, with its size, before
it is built.
}
\value{An object of class \code{c("tavkit_truncpanel", "tavkit")}; see
  \code{\link{tavkit-methods}}.}
\seealso{\code{\link{censpanel}}}
