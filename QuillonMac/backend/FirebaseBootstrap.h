#pragma once

class AnalyticsLogger;
class BackendApp;

// Prepares the backend SDK once, at launch, before anything else of the program exists.
namespace FirebaseBootstrap {

// Configures the SDK from its configuration resource unless it already is, then switches
// analytics collection on. Never fails: without a usable resource the program still starts and
// its backend requests fail.
void configure(BackendApp &app, AnalyticsLogger &analytics);

} // namespace FirebaseBootstrap
