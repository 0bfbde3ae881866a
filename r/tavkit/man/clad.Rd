\name{clad}
\alias{clad}
\title{Censored least absolute deviations}
\description{
Fits \eqn{y = \max(0, x'b + e)} with \eqn{\mathrm{median}(e \mid x) = 0} by the iterative
linear-programming algorithm: median regression on all rows, then repeatedly on the rows
with a positive index \eqn{x'b}, until the selection stops changing.
}
\usage{
clad(formula, data, max_iter = 100, subset = NULL, na.action = NULL)
}
\arguments{
\item{formula}{\code{y ~ x1 + x2}; the outcome is censored from below at zero; an
  intercept is included unless the formula removes it.}
\item{data}{a data frame holding the variables.}
\item{max_iter}{the most iterations.}
\item{subset}{an expression in the variables of \code{data} that selects the rows
  to use, as in \code{lm}.}
\item{na.action}{\code{na.omit} (the default) drops rows with NA or NaN;
  \code{na.fail} refuses them.}
}
\details{
Rows are selected by \code{tavselif} and each median regression is solved exactly by
\code{tavladth}; the objective \eqn{\sum |y - \max(0, x'b)|} comes from \code{tavclad}.
When the selections repeat in a cycle, the fit of the cycle with the lowest objective is
kept. The covariance (\code{cov_type} \code{"robust"}) is the kernel sandwich of the
final median regression with the Hall-Sheather bandwidth, counting only uncensored rows
in the band, each over the part of the window where its error can be observed.
}
\value{An object of class \code{c("tavkit_clad", "tavkit")}; \code{fitted} gives
  \eqn{\max(0, x'b)}, \code{residuals} \eqn{y} minus that, and \code{predict} (with
  \code{newdata}) the same (\code{type = "response"}) or the index
  (\code{type = "link"}).}
\seealso{\code{\link{tavkit-methods}}}
