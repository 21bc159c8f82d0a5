#include "sbom/cyclonedx.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <tuple>

#include "base/dir_walk.h"
#include "base/json_writer.h"
#include "base/strings.h"

namespace kelo {
namespace {

constexpr char kRepositoryRef[] = "repository";
constexpr char kPropertyPrefix[] = "kelo-ci-sbom:";

// A graph key "group:name@version": the group ends at the first ":", the version starts after
// the last "@". None when either separator is missing.
struct ModuleKey {
  std::string group, name, version;
};
std::optional<ModuleKey> ParseKey(std::string_view key) {
  const size_t colon = key.find(':');
  const size_t at = key.rfind('@');
  if (colon == std::string_view::npos || at == std::string_view::npos || at < colon) {
    return std::nullopt;
  }
  return ModuleKey{std::string(key.substr(0, colon)),
                   std::string(key.substr(colon + 1, at - colon - 1)),
                   std::string(key.substr(at + 1))};
}

bool IsUnspecified(std::string_view version) { return EqualFoldAscii(version, "unspecified"); }

struct Project {
  std::set<std::string> direct_keys;
  std::vector<std::string> failures;    // causes of its failed build files
  std::vector<std::string> unresolved;  // what did not resolve, as Sbom::unresolved words it
  std::string unreadable;               // why its document could not be read
};

// What the documents say, before references are chosen.
struct Graph {
  std::map<std::string, Project> projects;             // by directory below the scan root
  std::map<std::string, std::set<std::string>> nodes;  // every key with its children (union)
};

std::string ProjectDir(std::string_view document_name) { return DirName(document_name); }

// Adds one document to the graph; an error leaves the graph as it was.
Status AddDocument(std::string_view text, Project& project, Graph& graph) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("not a JSON object");
  const nlohmann::json empty = nlohmann::json::array();
  const nlohmann::json& nodes = doc.contains("nodes") ? doc["nodes"] : empty;
  const nlohmann::json& links = doc.contains("links") ? doc["links"] : empty;
  if (!nodes.is_array() || !links.is_array()) return Fail("\"nodes\" or \"links\" is no array");
  std::map<std::string, std::set<std::string>> found;
  std::set<std::string> direct, targets;
  for (const nlohmann::json& node : nodes) {
    if (!node.is_object() || !node.contains("id") || !node["id"].is_string()) {
      return Fail("a node without a string \"id\"");
    }
    const std::string id = node["id"];
    found[id];
    if (node.contains("direct") && node["direct"] == true) direct.insert(id);
  }
  for (const nlohmann::json& link : links) {
    if (!link.is_object() || !link.contains("source") || !link["source"].is_string() ||
        !link.contains("target") || !link["target"].is_string()) {
      return Fail("a link without string \"source\" and \"target\"");
    }
    found[link["source"]].insert(link["target"].get<std::string>());
    found[link["target"]];
    targets.insert(link["target"]);
  }
  // A project dependency is never marked direct (its version is "unspecified"): one that no
  // other node points to is a first-level dependency of the project.
  for (const auto& [key, children] : found) {
    const std::optional<ModuleKey> parsed = ParseKey(key);
    if (parsed && IsUnspecified(parsed->version) && !targets.contains(key)) direct.insert(key);
  }
  for (auto& [key, children] : found) graph.nodes[key].merge(children);
  project.direct_keys.merge(direct);
  return {};
}

void WriteProperties(JsonWriter& w, const std::vector<std::pair<std::string, std::string>>& props) {
  if (props.empty()) return;
  w.Key("properties").BeginArray();
  for (const auto& [name, value] : props) {
    w.BeginObject().Key("name").String(StrCat(kPropertyPrefix, name));
    w.Key("value").String(value).EndObject();
  }
  w.EndArray();
}

}  // namespace

std::string purlEncode(std::string_view part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(part.size());
  for (const char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_' || c == '~' || c == ':';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string mavenPurl(std::string_view group, std::string_view name, std::string_view version) {
  std::string purl = "pkg:maven/";
  if (!group.empty()) purl += purlEncode(group) + "/";
  return StrCat(purl, purlEncode(name), "@", purlEncode(version));
}

Result<Sbom> buildCycloneDx(const SbomInput& input) {
  Sbom sbom;
  Graph graph;
  for (const SbomGraphDocument& doc : input.documents) {
    Project& project = graph.projects[ProjectDir(doc.name)];
    if (auto added = AddDocument(doc.content, project, graph); !added) {
      project.unreadable = StrCat(doc.name, ": ", added.error().message());
      sbom.unreadable.push_back(project.unreadable);
    }
  }
  for (const SbomFailedBuildFile& f : input.failed) {
    graph.projects[ProjectDir(f.path)].failures.push_back(StrCat(f.path, ": ", f.cause));
    ++sbom.failed_files;
  }
  // Each missing dependency once per project and cause, with the configurations that ask for
  // it; a cause is kept to its first line (the next ones list where Gradle looked).
  std::map<std::tuple<std::string, std::string, std::string>, std::set<std::string>> asked_in;
  for (const SbomUnresolved& u : input.unresolved) {
    const std::string cause = u.cause.substr(0, u.cause.find('\n'));
    if (u.selector.empty()) {
      sbom.unresolved.emplace_back(
          u.project, StrCat("configuration ", u.configuration, " not resolved: ", cause));
    } else {
      asked_in[{u.project, u.selector, cause}].insert(u.configuration);
    }
  }
  for (const auto& [what, configurations] : asked_in) {
    const auto& [project, selector, cause] = what;
    sbom.unresolved.emplace_back(
        project,
        StrCat(selector, " in ",
               Join(std::vector<std::string>(configurations.begin(), configurations.end()), ", "),
               ": ", cause));
  }
  std::ranges::sort(sbom.unresolved);
  for (const auto& [dir, text] : sbom.unresolved) graph.projects[dir].unresolved.push_back(text);

  // Project directories by their last name, to find the directory of a project dependency.
  std::map<std::string, std::vector<std::string>> dirs_by_name;
  for (const auto& [dir, project] : graph.projects) {
    if (dir != ".") dirs_by_name[BaseName(dir)].push_back(dir);
  }
  const auto project_ref = [](const std::string& dir) { return StrCat("project:", dir); };
  // The reference of each key, and the components that keys bring beside the projects.
  std::map<std::string, std::string> ref_of;
  struct Component {
    std::optional<ModuleKey> key;
    std::string purl;
    std::set<std::string> children;
  };
  std::map<std::string, Component> components;  // by reference
  for (const auto& [key, children] : graph.nodes) {
    const std::optional<ModuleKey> parsed = ParseKey(key);
    std::string ref;
    if (!parsed) {
      ref = StrCat("gradle-module:", key);
    } else if (IsUnspecified(parsed->version)) {
      auto dirs = dirs_by_name.find(parsed->name);
      if (dirs != dirs_by_name.end() && dirs->second.size() == 1) {
        ref_of[key] = project_ref(dirs->second.front());
        continue;
      }
      ref = StrCat("gradle-project:", key);
    } else {
      ref = mavenPurl(parsed->group, parsed->name, parsed->version);
    }
    ref_of[key] = ref;
    Component& c = components[ref];
    c.key = parsed;
    if (parsed && !IsUnspecified(parsed->version)) c.purl = ref;
  }
  for (const auto& [key, children] : graph.nodes) {
    auto own = components.find(ref_of[key]);
    for (const std::string& child : children) {
      const std::string& child_ref = ref_of[child];
      if (own != components.end()) {
        if (child_ref != own->first) own->second.children.insert(child_ref);
      } else {
        // A key that stands for a project: its children are that project's dependencies.
        Project& p = graph.projects[ref_of[key].substr(std::string_view("project:").size())];
        p.direct_keys.insert(child);
      }
    }
  }

  JsonWriter w;
  w.BeginObject();
  w.Key("bomFormat").String("CycloneDX");
  w.Key("specVersion").String("1.5");
  w.Key("version").Int(1);
  w.Key("metadata").BeginObject();
  w.Key("tools").BeginObject().Key("components").BeginArray();
  w.BeginObject().Key("type").String("application").Key("name").String("kelo-ci-sbom");
  w.Key("version").String(input.tool_version).EndObject();
  w.EndArray().EndObject();
  const std::string repository = input.repository.empty() ? "repository" : input.repository;
  w.Key("component").BeginObject().Key("type").String("application");
  w.Key("bom-ref").String(kRepositoryRef).Key("name").String(repository);
  if (!input.commit.empty()) w.Key("version").String(input.commit);
  w.EndObject();
  w.EndObject();

  w.Key("components").BeginArray();
  for (const auto& [dir, project] : graph.projects) {
    w.BeginObject().Key("type").String("library").Key("bom-ref").String(project_ref(dir));
    w.Key("name").String(dir == "." ? repository : dir);
    std::vector<std::pair<std::string, std::string>> props = {{"project-dir", dir}};
    if (!project.unreadable.empty()) props.emplace_back("unreadable-graph", project.unreadable);
    for (const std::string& failure : project.failures)
      props.emplace_back("failed-build-file", failure);
    for (const std::string& missing : project.unresolved)
      props.emplace_back("unresolved-dependency", missing);
    WriteProperties(w, props);
    w.EndObject();
  }
  for (const auto& [ref, c] : components) {
    w.BeginObject().Key("type").String("library").Key("bom-ref").String(ref);
    if (!c.key) {
      w.Key("name").String(ref.substr(std::string_view("gradle-module:").size()));
    } else {
      if (!c.key->group.empty()) w.Key("group").String(c.key->group);
      w.Key("name").String(c.key->name);
      if (!c.purl.empty()) w.Key("version").String(c.key->version).Key("purl").String(c.purl);
    }
    w.EndObject();
    if (!c.purl.empty()) ++sbom.modules;
  }
  w.EndArray();
  sbom.projects = static_cast<int64_t>(graph.projects.size());

  const auto depends_on = [&](const std::string& ref, const std::set<std::string>& refs) {
    w.BeginObject().Key("ref").String(ref).Key("dependsOn").BeginArray();
    for (const std::string& r : refs) w.String(r);
    w.EndArray().EndObject();
  };
  w.Key("dependencies").BeginArray();
  std::set<std::string> project_refs;
  for (const auto& [dir, project] : graph.projects) project_refs.insert(project_ref(dir));
  depends_on(kRepositoryRef, project_refs);
  for (const auto& [dir, project] : graph.projects) {
    std::set<std::string> refs;
    for (const std::string& key : project.direct_keys) refs.insert(ref_of[key]);
    refs.erase(project_ref(dir));
    depends_on(project_ref(dir), refs);
  }
  for (const auto& [ref, c] : components) depends_on(ref, c.children);
  w.EndArray();
  w.EndObject();

  auto text = w.Finish();
  if (!text) return Fail(text.error());
  sbom.json = std::move(*text);
  return sbom;
}

}  // namespace kelo
