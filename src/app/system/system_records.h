/*
 * Carries log, context, cost, review and crash details as plain text fields, which are listed once
 * more for JSON.
 */
#pragma once
// The system's part of the snapshot.

#include <string>
#include <vector>

#include "base/record_fields.h"

namespace kyn::app {

// Filled by SystemService::loadDiagnostics.
struct DiagnosticsState {
  std::string logFile;
  std::vector<std::string> logTail;
  std::vector<std::string> lspDiagnostics;
  std::vector<std::string> contextPreview;
  std::string contextSummary;
  std::string costSummary;
  // An empty path means no pending review; the text report then leaves out that section.
  std::string pendingReviewPath;
  std::string pendingReviewDiff;
  // Stays empty together with the panic text when no crash is pending.
  std::string pendingCrashPath;
  std::string pendingCrashPanic;
  std::string exportDirectory;
};
KYN_RECORD_FIELDS(DiagnosticsState, KYN_FIELD(logFile), KYN_FIELD(logTail), KYN_FIELD(lspDiagnostics),
                  KYN_FIELD(contextPreview), KYN_FIELD(contextSummary), KYN_FIELD(costSummary),
                  KYN_FIELD(pendingReviewPath), KYN_FIELD(pendingReviewDiff), KYN_FIELD(pendingCrashPath),
                  KYN_FIELD(pendingCrashPanic), KYN_FIELD(exportDirectory));

}  // namespace kyn::app
