// The Max package's reference pages, one XML file per class, made from
// docs/classes.json.
#include "tools/docs/max_package.h"

#include "tools/docs/class_docs.h"
#include "tools/docs/texts.h"

#include <sstream>
#include <string>

using nlohmann::json;
using vxtool::doc_text;
using vxtool::Param;
using vxtool::param_of;

namespace {

// ---- reference pages ----

std::string xml_escape(const std::string& s) {
    // One pass over the input, so the ampersand of an entity just added is not escaped again. An
    // apostrophe passes unchanged, which is enough because refpage puts its attribute values in
    // double quotes.
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Maps a declared type to the name the page uses: "long" becomes "int" and "float32" becomes
// "float". A type not listed here passes through as it is.
std::string max_type(const std::string& t) {
    if (t == "long") return "int";
    if (t == "float32" || t == "float") return "float";
    if (t == "char") return "char";
    if (t == "list") return "list";
    return t;
}

// Works on a copy, so the caller's text stays as it was. Just the letters a to z change: an empty
// text, a digit or the first byte of a UTF-8 character is left alone.
std::string capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// What the outlet gives: its name and what the class does.
std::string outlet_digest(const json& c) {
    std::string name = doc_text(c, "outlet");
    // rfind from position 0 is a prefix test, and the prefix is nine characters long: "(signal)
    // output" becomes "output", so that the "Signal: " put in front does not say it twice.
    if (name.rfind("(signal) ", 0) == 0) name = name.substr(9);
    return "Signal: " + name + ", " + doc_text(c, "summary");
}

// A method: what it does, where it goes and what the inlet does with it.
std::string method_description(const json& c, const json& m) {
    // A message that names no inlet counts as sent to the first one.
    const int k = m.value("inlet", 0);
    const size_t inlets = c["inlets"].size();
    std::string where = inlets > 1 ? (k == 0 ? "the left inlet" : "the right inlet") : "the inlet";
    std::string d = capitalised(doc_text(m, "description")) + ", sent to " + where;
    // The cast turns a negative index into a huge one, so this single test keeps out both ends,
    // and the inlet's text in parentheses is then left out.
    if (size_t(k) < inlets) d += " (" + doc_text(c["inlets"][size_t(k)], "description") + ")";
    return d + ".";
}

} // namespace

namespace vxtool {

// Builds the page from top to bottom in one string. `c` must have "inlets", "messages" and
// "attributes", since operator[] on a const json needs the key to exist; "arguments" may be
// missing.
std::string refpage(const json& c, const json& classes) {
    std::ostringstream x;
    const std::string name = doc_text(c, "name");
    x << "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
    x << "<?xml-stylesheet href=\"./_c74_ref.xsl\" type=\"text/xsl\"?>\n";
    x << "<c74object name=\"" << xml_escape(name) << "\" module=\"msp\" category=\"vx\">\n";
    x << "  <digest>" << xml_escape(doc_text(c, "summary")) << "</digest>\n";
    x << "  <description>" << xml_escape(doc_text(c, "description")) << "</description>\n";
    x << "  <metadatalist>\n    <metadata name=\"author\">vx</metadata>\n"
      << "    <metadata name=\"tag\">" << xml_escape(doc_text(c, "family"))
      << "</metadata>\n  </metadatalist>\n";
    x << "  <inletlist>\n";
    // Ids follow the order of the array, the same index that a message's "inlet" refers to in
    // method_description, so reordering the inlets means renumbering the messages.
    int k = 0;
    for (const auto& in : c["inlets"])
        x << "    <inlet id=\"" << k++ << "\" type=\""
          << (in.value("signal", false) ? "signal" : "message") << "\">\n      <digest>"
          << xml_escape(doc_text(in, "description")) << "</digest>\n    </inlet>\n";
    x << "  </inletlist>\n  <outletlist>\n    <outlet id=\"0\" type=\"signal\">\n      <digest>"
      << xml_escape(outlet_digest(c)) << "</digest>\n    </outlet>\n  </outletlist>\n";
    x << "  <objarglist>\n";
    // A class without arguments gets an empty list.
    for (const auto& a : c.value("arguments", json::array())) {
        const Param p = param_of(a);
        // An argument counts as optional unless its entry says otherwise.
        x << "    <objarg name=\"" << xml_escape(p.name) << "\" optional=\""
          << (a.value("optional", true) ? 1 : 0) << "\" type=\"" << max_type(p.type)
          << "\">\n      <digest>" << xml_escape(p.description) << "</digest>\n";
        // The note is given no meaning text, as the digest above already holds the description.
        if (!p.default_value.empty())
            x << "      <description>" << vxtool::default_note(p.default_value, "")
              << "</description>\n";
        x << "    </objarg>\n";
    }
    x << "  </objarglist>\n  <methodlist>\n";
    for (const auto& m : c["messages"]) {
        const std::string mname = doc_text(m, "name");
        // float takes a float; int and the others (seed) an integer.
        const std::string argtype = mname == "float" ? "float" : "int";
        // The digest gets the bare description, while the longer text adds the inlet: "sets the
        // gain" for inlet 1 of two reads "Sets the gain, sent to the right inlet (...)."
        x << "    <method name=\"" << xml_escape(mname)
          << "\">\n      <arglist>\n        <arg name=\"" << (mname == "seed" ? "seed" : "value")
          << "\" optional=\"0\" type=\"" << argtype << "\" />\n      </arglist>\n      <digest>"
          << xml_escape(capitalised(doc_text(m, "description"))) << "</digest>\n      <description>"
          << xml_escape(method_description(c, m)) << "</description>\n    </method>\n";
    }
    x << "  </methodlist>\n  <attributelist>\n";
    for (const auto& a : c["attributes"]) {
        x << "    <attribute name=\"" << xml_escape(doc_text(a, "name"))
          << "\" get=\"1\" set=\"1\" type=\"" << max_type(doc_text(a, "type"))
          << "\" size=\"1\">\n      <digest>" << xml_escape(doc_text(a, "description"))
          << "</digest>\n      <description>";
        // The facts in the reference's own words: "type T, range R, default D, in U".
        const Param p = param_of(a);
        // This text keeps the type as declared, such as "float32", whereas the XML type attribute
        // goes through max_type and says "float".
        std::string d = "type " + p.type;
        if (!p.range.empty()) d += ", range " + p.range;
        if (!p.default_value.empty()) d += ", " + vxtool::default_note(p.default_value, "");
        if (!p.unit.empty()) d += ", in " + p.unit;
        // Escaped once, after joining; escaping the parts as well would turn "&" into "&amp;amp;".
        x << xml_escape(d) << "</description>\n";
        // The default is an attribute nested in the attribute's own list, left out when there is
        // none.
        if (!p.default_value.empty())
            x << "      <attributelist>\n        <attribute name=\"default\" get=\"1\" set=\"1\" "
                 "type=\""
              << max_type(p.type) << "\" size=\"1\" value=\"" << p.default_value
              << "\" />\n      </attributelist>\n";
        x << "    </attribute>\n";
    }
    x << "  </attributelist>\n  <examplelist>\n    <example caption=\""
      << xml_escape(doc_text(c, "example")) << "\" />\n  </examplelist>\n  <seealsolist>\n";
    // Siblings share the family text and keep the order of `classes`; the name test keeps the
    // class from listing itself.
    for (const auto& other : classes)
        if (doc_text(other, "family") == doc_text(c, "family") && doc_text(other, "name") != name)
            x << "    <seealso name=\"" << xml_escape(doc_text(other, "name")) << "\" />\n";
    x << "  </seealsolist>\n</c74object>\n";
    return x.str();
}

} // namespace vxtool
