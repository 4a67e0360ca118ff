// `lockout check --format sarif`: the problems of every file checked as one
// SARIF 2.1.0 log, which CI systems show on the lines of the files. One rule
// per kind of problem (ProblemKinds), one result per problem; an accepted
// warning is a result with its suppression.
#ifndef LOCKOUT_TOOLS_SARIFREPORT_H
#define LOCKOUT_TOOLS_SARIFREPORT_H

#include "Problems.h"

#include <string>
#include <vector>

// The log, as UTF-8 JSON text.
std::string SarifLog(const std::vector<SProblem>& problems, const std::string& toolVersion);

// A path as a URI reference: relative paths stay relative (with "/"),
// absolute ones become file: URIs; bytes other than unreserved ones and
// "/" are percent-encoded.
std::string PathToUri(const std::string& path);

#endif
