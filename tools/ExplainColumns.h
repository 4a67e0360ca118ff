// What both of `lockout explain`'s reports (the timers one perform starts,
// and the performs that lock one operation out) write the same way: the
// groups a lockout goes through, its time at one end, and the operations,
// nodes and times of the JSON report.
#ifndef LOCKOUT_TOOLS_EXPLAINCOLUMNS_H
#define LOCKOUT_TOOLS_EXPLAINCOLUMNS_H

#include "ConfigModel.h"
#include "JsonWriter.h"
#include "OperationReport.h"

#include <string>

// "sub-group 110 Melee > operation 111 Slash", or "-" when the affect names
// the end itself.
std::string ThroughColumn(const SReach& reach);

// The time the perform started the timer with at this end, "kept" when an
// earlier end of the same perform started it already, or "(refused)" when
// that table was not probed.
std::string ReachTimeColumn(const SReachTime& time, bool probed);

// {"type", "value", "id", "name", "line"} of an operation.
void WriteOperationJson(CJsonWriter& json, const SConfigNode& op);

// {"level", "id", "name", "line"} of any node.
void WriteNodeJson(CJsonWriter& json, const SConfigNode& node);

// "key": {"probed", "started", "ms" (only when started)}.
void WriteReachTimeJson(CJsonWriter& json, const char* key, const SReachTime& time, bool probed);

#endif
