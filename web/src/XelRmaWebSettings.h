// The page's settings in text form: every control of the page names one setting by the tool's long
// option name ("scale-s", "rotate-gizmo", "fit", ...) and hands over the text the user typed, so
// that the page, the module and the equivalent xelmap command line read numbers the same way.
#pragma once

#include <string>

#include "XelRmaMeshSettings.h"

namespace xelrma
{
namespace web
{
// Sets the setting called `name` in `settings` from `value`:
// - numbers are decimal text read as doubles (correctly rounded), several of them separated by
//   spaces or commas for matrix (12), translate and rotate-gizmo (3);
// - type, axis, fit and sides take the tool's names; sides and fix-seams also take "auto" (the
//   type's default); fix-seams takes "on" or "off";
// - flags (flip-s, flip-t, use-normal, per-face, flat, smooth-normals) take 0, 1, false or true.
// Throws MeshSettingsError naming the setting for an unknown name or text that is not a value of it;
// `settings` is unchanged then. Ranges are left to MeshMapSettings::Validate.
void ApplySetting(MeshMapSettings& settings, const std::string& name, const std::string& value);

// The text form of a double that reads back as the same double: 17 significant digits ("%.17g").
std::string FormatDouble(double value);

// The xelmap command line that maps `input` into `output` with `settings`: the gizmo matrix as
// --matrix (one quoted word of 12 numbers) with 17 significant digits, every other setting that
// differs from the tool's default as its option, so that the tool reproduces the page's coordinates on the same indexed file. File
// names are quoted for a POSIX shell when they need it; an empty `input` names the tool's built-in
// sample torus.
std::string CommandLine(const MeshMapSettings& settings, const std::string& input, const std::string& output);
}  // namespace web
}  // namespace xelrma
