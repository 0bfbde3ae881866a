\name{tavkit-methods}
\alias{tavkit-methods}
\alias{print.tavkit}
\alias{summary.tavkit}
\alias{print.summary.tavkit}
\alias{coef.tavkit}
\alias{vcov.tavkit}
\alias{confint.tavkit}
\alias{nobs.tavkit}
\alias{fitted.tavkit_clad}
\alias{residuals.tavkit_clad}
\alias{predict.tavkit_clad}
\title{Methods for the package's fitted models}
\description{
Every estimator returns an object of class \code{"tavkit"} (and one of its own) with
these methods, and \code{tidy} and \code{glance} for broom when the generics package is
installed.
}
\usage{
\method{print}{tavkit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{tavkit}(object, ...)
\method{print}{summary.tavkit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{tavkit}(object, ...)
\method{vcov}{tavkit}(object, ...)
\method{confint}{tavkit}(object, parm, level = 0.95, ...)
\method{nobs}{tavkit}(object, ...)
\method{fitted}{tavkit_clad}(object, ...)
\method{residuals}{tavkit_clad}(object, ...)
\method{predict}{tavkit_clad}(object, newdata, type = c("response", "link"), ...)
}
\arguments{
\item{x, object}{a fitted model.}
\item{digits}{significant digits to print.}
\item{parm}{coefficients (names or positions) for the intervals; all by default.}
\item{level}{the confidence level.}
\item{newdata}{a data frame of regressors; the estimation data when missing.}
\item{type}{\code{"response"}, the censored prediction \eqn{\max(0, x'b)}, or
  \code{"link"}, the index \eqn{x'b}.}
\item{...}{passed on (to \code{printCoefmat} when printing a summary).}
}
\details{
\code{summary} gives the coefficient table: estimate, standard error, z statistic and
normal p-value, or t statistic and Student p-value with G-1 degrees of freedom for a
clustered covariance with the small-sample correction. \code{confint} uses the same
reference distribution. A fit that did not reach an optimum (\code{converged = FALSE})
says so on the line after the title of its summary and shows no z or t statistics and
no p-values (as the Python package's summary does); the fit warns with class
\code{tavkit_convergence_warning}.
A variance that is not a positive finite number, or whose standard error is at rounding
level for an exact fit (below that of least squares with errors of about 2.2e-10 of the
data's size, a rule free of units), is no estimate: its row and column of \code{vcov}
are NaN, with a warning.
}
