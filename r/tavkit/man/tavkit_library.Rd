\name{tavkit_library}
\alias{tavkit_library}
\alias{tavkit_exports}
\alias{binomial_table}
\title{The shared library behind the package}
\description{
\code{tavkit_library()} gives the path of the libtavkit1.so that the exports call;
\code{tavkit_exports()} the names of the table's exports that it provides;
\code{binomial_table()} the table of binomial coefficients the conditional logit
exports read.
}
\usage{
tavkit_library()
tavkit_exports()
binomial_table(zmax, tmax)
}
\arguments{
\item{zmax, tmax}{the table holds \eqn{\binom{c}{r}} for \eqn{r = 0, \dots, zmax} (rows)
  and \eqn{c = 0, \dots, tmax} (columns).}
}
\details{
The library is looked for, in order, at the environment variable \code{TAVKIT_LIBRARY},
the option \code{tavkit.library}, and the copy shipped inside the installed package
(\code{lib/libtavkit1.so}), which the package's configure script takes at install time
from \code{TAVKIT_LIBRARY} or, in the repository, from \code{build/libtavkit1.so}. It is
loaded on the first call of an export. Without one, calls signal an error of class
\code{tavkit_library_error}.
}
\value{A path, a character vector, or a numeric matrix.}
