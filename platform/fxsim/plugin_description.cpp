/*
 * Fills a plug-in description from JSON text, shows parameter values as text and maps Windows
 * paths to Linux ones. Parsing gives each JSON object a Reader, and all of them write to one error
 * string, where the first problem stays and later ones are dropped. Absent members leave their
 * field as it was, so the defaults come from the structs. On failure the description may be half
 * filled, and the caller has to discard or replace it.
 */
#include "platform/fxsim/plugin_description.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace fxsim {

// Expects a value from 0.0 to 1.0. As a percentage 0.25 reads "25%"; as a range it is scaled
// first, so a scaled 6 with one decimal and the unit dB reads "6.0 dB", and without a unit "6.0".
std::string ParameterDescription::display(double value) const {
  char text[128];
  switch (format) {
    case Format::Percent:
      std::snprintf(text, sizeof text, "%.0f%%", value * 100.0);
      return text;
    case Format::Choice: {
      if (choices.empty()) return "";
      auto n = static_cast<long>(choices.size());
      // Splits 0.0 to 1.0 into equal parts, one per choice. With three choices 0.5 gives
      // floor(1.5), index 1; 1.0 gives 3, which the clamp brings back to the last index, 2.
      long index = std::clamp(static_cast<long>(std::floor(value * static_cast<double>(n))), 0L, n - 1);
      return choices[static_cast<std::size_t>(index)];
    }
    case Format::Range:
      break;
  }
  std::snprintf(text, sizeof text, "%.*f", decimals, scaled(value));
  std::string shown = text;
  if (!unit.empty()) shown += " " + unit;
  return shown;
}

namespace {

// Reads members of one JSON object, remembering the first one that does
// not fit.
class Reader {
 public:
  // Borrows the object and the error string; both must outlive the reader.
  Reader(json_object* object, std::string context, std::string& error)
      : object_(object), context_(std::move(context)), error_(error) {}

  // Looks at the shared error string, so it is also false after another Reader has failed.
  bool ok() const { return error_.empty(); }

  // Null means absent, JSON null or of the wrong type, and only the last is an error. A whole
  // number is accepted where a double is asked for, so "max": 10 works, but 10.0 is refused for an
  // integer. The result still belongs to the parsed tree, so callers must not release it.
  json_object* member(const char* key, json_type type) {
    json_object* value = nullptr;
    if (!json_object_object_get_ex(object_, key, &value) || value == nullptr) return nullptr;
    bool fits = json_object_is_type(value, type) ||
                (type == json_type_double && json_object_is_type(value, json_type_int));
    if (!fits) {
      fail(std::string("\"") + key + "\" has the wrong type");
      return nullptr;
    }
    return value;
  }

  void text(const char* key, std::string& out) {
    if (json_object* v = member(key, json_type_string)) out = json_object_get_string(v);
  }
  void number(const char* key, double& out) {
    if (json_object* v = member(key, json_type_double)) out = json_object_get_double(v);
  }
  // A value out of range is reported and leaves `out` untouched; it is not clamped.
  void integer(const char* key, long long& out, long long low, long long high) {
    json_object* v = member(key, json_type_int);
    if (v == nullptr) return;
    long long n = json_object_get_int64(v);
    if (n < low || n > high) {
      fail(std::string("\"") + key + "\" is out of range");
      return;
    }
    out = n;
  }
  // The range is checked in the wider type before narrowing. Afterwards n is either the old value
  // or within low and high, so the cast loses nothing.
  void integer(const char* key, int& out, int low, int high) {
    long long n = out;
    integer(key, n, low, high);
    out = static_cast<int>(n);
  }
  void flag(const char* key, bool& out) {
    if (json_object* v = member(key, json_type_boolean)) out = json_object_get_boolean(v);
  }
  // Numbers are added to the set already there, and duplicates fall together.
  void methods(const char* key, std::set<int>& out) {
    json_object* list = member(key, json_type_array);
    if (list == nullptr) return;
    for (std::size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* v = json_object_array_get_idx(list, i);
      if (!json_object_is_type(v, json_type_int)) {
        fail(std::string("\"") + key + "\" holds something that is not a method number");
        return;
      }
      out.insert(json_object_get_int(v));
    }
  }
  // Keeps the first message, which lets callers read on after a failure without checking each
  // step.
  void fail(const std::string& what) {
    if (error_.empty()) error_ = context_ + what;
  }

 private:
  json_object* object_;
  std::string context_;
  std::string& error_;
};

bool isObject(json_object* value) { return value != nullptr && json_object_is_type(value, json_type_object); }

void readParameter(json_object* object, std::size_t index, ParameterDescription& p, std::string& error) {
  Reader r(object, "parameter " + std::to_string(index) + ": ", error);
  // Must come before the first member is read, as the lookups need a JSON object; an array element
  // may be anything, null included.
  if (!isObject(object)) return r.fail("not an object");
  p.name = "";
  r.text("name", p.name);
  r.number("default", p.defaultValue);
  // Clamped rather than refused: a default of 1.5 counts as 1.0.
  p.defaultValue = std::clamp(p.defaultValue, 0.0, 1.0);
  std::string format = "range";
  r.text("format", format);
  if (format == "range") {
    p.format = ParameterDescription::Format::Range;
  } else if (format == "percent") {
    p.format = ParameterDescription::Format::Percent;
  } else if (format == "choice") {
    p.format = ParameterDescription::Format::Choice;
  } else {
    r.fail("unknown format \"" + format + "\"");
  }
  r.number("min", p.min);
  r.number("max", p.max);
  r.integer("decimals", p.decimals, 0, 9);
  r.text("unit", p.unit);
  if (json_object* list = r.member("choices", json_type_array)) {
    for (std::size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* v = json_object_array_get_idx(list, i);
      if (!json_object_is_type(v, json_type_string)) return r.fail("a choice is not a text");
      p.choices.push_back(json_object_get_string(v));
    }
  }
  // Also reached when "choices" had the wrong type; the message about the type came first and
  // stays.
  if (p.format == ParameterDescription::Format::Choice && p.choices.empty()) r.fail("a choice without choices");
}

void readProgram(json_object* object, std::size_t index, ProgramDescription& program, std::string& error) {
  Reader r(object, "program " + std::to_string(index) + ": ", error);
  if (!isObject(object)) return r.fail("not an object");
  r.text("name", program.name);
  if (json_object* list = r.member("values", json_type_array)) {
    for (std::size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* v = json_object_array_get_idx(list, i);
      if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
        return r.fail("a value is not a number");
      // As with a parameter's default, numbers outside the scale are pulled to its nearest end.
      program.values.push_back(std::clamp(json_object_get_double(v), 0.0, 1.0));
    }
  }
}

void readEditor(json_object* object, EditorDescription& editor, std::string& error) {
  Reader r(object, "editor: ", error);
  // The mere presence of the "editor" object makes the plug-in one with an editor; the caller does
  // not come here without it.
  editor.present = true;
  r.integer("width", editor.width, 1, 8192);
  r.integer("height", editor.height, 1, 8192);
  // A zero written in the text has already failed the limits above. This catches a size still at
  // zero because its member was left out.
  if (editor.width == 0 || editor.height == 0) r.fail("needs a width and a height");
  std::string color;
  r.text("color", color);
  if (!color.empty()) {
    unsigned int rgb = 0;
    int used = 0;
    // The length and the count of characters used are both needed. "#ff8000" reads as 0xff8000
    // with 7 used, but "#12g456" also has seven characters and converts, stopping at the g with 3
    // used. %n does not count as a conversion, so success is 1.
    if (color.size() != 7 || std::sscanf(color.c_str(), "#%6x%n", &rgb, &used) != 1 || used != 7)
      r.fail("a color is written #rrggbb");
    editor.color = rgb;
  }
  if (json_object* touch = r.member("touch", json_type_object)) {
    Reader t(touch, "editor touch: ", error);
    t.integer("parameter", editor.touchParameter, 0, 1 << 20);
    t.number("value", editor.touchValue);
    editor.touchValue = std::clamp(editor.touchValue, 0.0, 1.0);
  }
}

void readFaults(json_object* object, FaultDescription& faults, std::string& error) {
  Reader r(object, "faults: ", error);
  r.integer("answer_delay_ms", faults.answerDelayMs, 0, 600000);
  r.methods("delay_methods", faults.delayMethods);
  r.methods("garbage_methods", faults.garbageMethods);
  r.text("garbage_text", faults.garbageText);
  r.integer("die_after_calls", faults.dieAfterCalls, 0, 1 << 30);
  r.flag("never_registers", faults.neverRegisters);
  r.flag("ignore_quit", faults.ignoreQuit);
  if (json_object* list = r.member("unanswered", json_type_array)) {
    for (std::size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* call = json_object_array_get_idx(list, i);
      if (!isObject(call)) return r.fail("\"unanswered\" holds something that is not a call");
      Reader c(call, "faults: unanswered call: ", error);
      UnansweredCall u;
      c.integer("method", u.method, 0, 1000);
      c.integer("param", u.param, -1, 1 << 30);
      // The limits above refuse a negative number, so one here means that the method was left out.
      // The parameter may be left out.
      if (u.method < 0) return c.fail("needs a method");
      faults.unanswered.push_back(u);
    }
  }
}

}  // namespace

bool parsePluginDescription(const std::string& text, PluginDescription& d, std::string& error) {
  error.clear();
  json_tokener* tokener = json_tokener_new();
  // The length includes the string's closing NUL, which tells the tokener that the text ends
  // there; without it, text cut off halfway would look like a first piece with more to come.
  json_object* root = json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size()) + 1);
  bool parsed = json_tokener_get_error(tokener) == json_tokener_success;
  json_tokener_free(tokener);
  if (!parsed || !isObject(root)) {
    // The root is null after a failed parse, which json_object_put accepts, or a valid value of
    // another kind, such as an array, which has to be released.
    json_object_put(root);
    error = "not a JSON object";
    return false;
  }
  Reader r(root, "", error);
  r.text("name", d.name);
  r.text("vendor", d.vendor);
  r.text("category", d.category);
  // Set before "jack_name" is read, so that the plug-in's name serves when that member is absent.
  d.jackName = d.name;
  r.text("jack_name", d.jackName);
  r.integer("inputs", d.inputs, 0, 2);
  r.integer("outputs", d.outputs, 0, 2);
  r.integer("midi_inputs", d.midiInputs, 0, 1);
  if (json_object* list = r.member("parameters", json_type_array)) {
    d.parameters.resize(json_object_array_length(list));
    // Stops at the first bad entry; the list already has its full length, and the entries after it
    // keep their defaults.
    for (std::size_t i = 0; i < d.parameters.size() && r.ok(); ++i)
      readParameter(json_object_array_get_idx(list, i), i, d.parameters[i], error);
  }
  // Has to follow the parameters, whose count sets the limit: with three of them -1 to 2 is
  // accepted, with none only -1.
  r.integer("gain_parameter", d.gainParameter, -1, static_cast<int>(d.parameters.size()) - 1);
  if (json_object* list = r.member("programs", json_type_array)) {
    d.programs.resize(json_object_array_length(list));
    for (std::size_t i = 0; i < d.programs.size() && r.ok(); ++i)
      readProgram(json_object_array_get_idx(list, i), i, d.programs[i], error);
  }
  r.flag("chunks", d.chunks);
  r.integer("chunk_padding", d.chunkPadding, 0, 64 << 20);
  if (json_object* editor = r.member("editor", json_type_object)) readEditor(editor, d.editor, error);
  r.integer("probe", d.probe, 0, 1LL << 40);
  r.integer("setup_delay_ms", d.setupDelayMs, 0, 600000);
  r.text("link_trace", d.linkTrace);
  if (json_object* faults = r.member("faults", json_type_object)) readFaults(faults, d.faults, error);
  // Releases the whole tree with every member borrowed from it. The description keeps copies, so
  // nothing in it points there.
  json_object_put(root);
  return error.empty();
}

bool loadPluginDescription(const std::string& path, PluginDescription& description, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!parsePluginDescription(text.str(), description, error)) {
    // Puts the file in front of the parser's message, which names only the place inside the text.
    error = path + ": " + error;
    return false;
  }
  return true;
}

// Only the drive letter is put into lower case. With the prefix "/p", "C:\fx\amp.dll" becomes
// "/p/drive_c/fx/amp.dll", "D:\amp.dll" becomes "/p/dosdevices/d:/amp.dll" and "Z:\fx\amp.dll"
// becomes "/fx/amp.dll", as Z stands for the root.
std::string linuxPathOf(const std::string& path, const std::string& winePrefix) {
  // The slash after the colon is required, so "C:amp.dll" is returned unchanged, like a Linux
  // path. The cast matters because isalpha is undefined for negative char values, which bytes of
  // UTF-8 text can be.
  bool windows = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                 (path[2] == '\\' || path[2] == '/');
  if (!windows) return path;
  std::string rest = path.substr(3);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  if (drive == 'z') return "/" + rest;
  if (drive == 'c') return winePrefix + "/drive_c/" + rest;
  return winePrefix + "/dosdevices/" + drive + ":/" + rest;
}

}  // namespace fxsim
