\name{censpanel}
\alias{censpanel}
\title{Fixed-effects censored panel by within-group pairwise differences}
\description{
Fits \eqn{y_{it} = \max(0, a_i + x_{it}'b + e_{it})} with unit effects \eqn{a_i} by
trimmed least squares (\code{loss = "ls"}) or trimmed least absolute deviations
(\code{loss = "lad"}) over the pairs of observations within each group, which remove
the effects.
}
\usage{
censpanel(formula, data, id = NULL, loss = c("ls", "lad"),
          cov_type = c("cluster", "robust"), small_sample = TRUE, start = NULL,
          max_iter = 100, subset = NULL, na.action = NULL)
}
\arguments{
\item{formula}{\code{y ~ x1 + x2 | g}: the outcome (censored from below at zero), the
  regressors (no intercept: the fixed effects remove it; factors become dummies) and,
  after \code{|}, the group index.}
\item{data}{a data frame holding the variables.}
\item{id}{the group index when the formula has no \code{| g} part: a column name of
  \code{data} or a vector with one value per row.}
\item{loss}{\code{"ls"} (Newton steps on the trimmed squared pair loss) or \code{"lad"}
  (iterated exact LAD fits of the pairs' problem).}
\item{cov_type}{\code{"cluster"} (by group, the default) or \code{"robust"}
  (observations independent given the fixed effects).}
\item{small_sample}{for \code{"cluster"}: apply the factor G/(G-1) to the clustered covariance and use
  Student's t with G-1 degrees of freedom (the default), or neither.}
\item{start}{starting coefficients (zeros by default).}
\item{max_iter}{the most iterations.}
\item{subset}{an expression in the variables of \code{data} that selects the rows
  to use, as in \code{lm}.}
\item{na.action}{how rows with NA or NaN are handled: \code{na.omit} (the default,
  drops them and records which) or \code{na.fail} (refuses them). Infinite values are
  always refused.}
}
\details{
Observations are sorted by group and one-observation groups, which have no pairs, are
dropped. \code{"ls"} minimises the objective of \code{tavpt} with the gradient of
\code{tavdpt} and the second derivatives of \code{tavddpt}; \code{"lad"} solves the
weighted LAD problem that \code{tavprep2} writes at the current coefficients with
\code{tavladth} until the objective stops falling.

\eqn{y} and each regressor are divided by their magnitude (the regressor by that of its
within-group differences) before the fit and the solution is mapped back, so the fit is
equivariant in their units.

The covariance is \eqn{H^{-1} V H^{-1}}. With \code{cov_type = "cluster"}, \eqn{V} is
the outer product of the group sums of the pair scores (groups independent); with
\code{"robust"}, the variance of the sum of the pair scores when the observations are
independent given the fixed effects (pairs without a common member uncorrelated). A
pair at a zero residual difference (to within \eqn{10^{-12}} of the pair's magnitudes)
counts as zero in the scores. \eqn{H} is the matrix of \code{tavddpt}
for \code{"ls"}, and for \code{"lad"} the central difference of the gradient with steps
\eqn{s G^{-1/5} / sd_c} (\eqn{s} the robust scale of the uncensored pairs' residual
differences, \eqn{sd_c} that of the within-group differences of regressor \eqn{c}). For \code{"cluster"} one
group is refused; fewer than 30 give a warning of class
\code{tavkit_few_clusters_warning}.
An exact LAD problem of pairs that needs more memory than is available (about
\eqn{24k + 64} bytes per pair for \eqn{k} regressors; the budget is the system's
available memory, at most the address-space limit, or
\code{options(tavkit.available_memory = bytes)}) is refused, with its size, before
it is built.
}
\value{An object of class \code{c("tavkit_censpanel", "tavkit")}; see
  \code{\link{tavkit-methods}}. Besides the estimates it holds \code{converged},
  \code{iterations}, \code{objective}, \code{n_groups}, \code{hessian} and
  \code{score_outer}.}
\seealso{\code{\link{truncpanel}}, \code{\link{censpair}}, \code{\link{clad}}}
\examples{
\dontrun{
data("Grunfeld", package = "plm")
g <- transform(Grunfeld, y = pmax(0, inv - 100))
fit <- censpanel(y ~ value + capital | firm, g, loss = "lad")
summary(fit)
}
}
