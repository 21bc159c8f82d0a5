#include "sbom/cyclonedx.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <tuple>

#include "base/dir_walk.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "sbom/rules.h"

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
  std::map<std::string, std::set<std::string>> nodes;  // its document's keys with children
  std::vector<std::string> failures;                   // causes of its failed build files
  std::vector<std::string> failed;      // its task's failure, for a project without a build file
  std::vector<std::string> unresolved;  // what did not resolve, as Sbom::unresolved words it
  std::string unreadable;               // why its document could not be read
  std::set<std::string> file_refs;      // the files it declares
};

// What the documents say, before references are chosen.
struct Graph {
  std::map<std::string, Project> projects;  // by directory below the scan root
};

std::string ProjectDir(std::string_view document_name) { return DirName(document_name); }

// Adds one document to the graph; an error leaves the graph as it was.
Status AddDocument(std::string_view text, Project& project) {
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
  for (auto& [key, children] : found) project.nodes[key].merge(children);
  project.direct_keys.merge(direct);
  return {};
}

std::string Prop(std::string_view name) { return StrCat(kPropertyPrefix, name); }

std::string ProjectRef(std::string_view dir) { return StrCat("project:", escapeName(dir)); }

// What the facts say of one module, over every project that reported it.
struct Module {
  std::set<std::string> configurations;
  std::vector<std::string> files;                    // in report order, each once
  std::map<std::string, ArtifactFacts> artifact_of;  // by file
  std::vector<std::pair<std::string, std::string>> licenses;
  std::string license_from;  // the parent POM they come from; empty: the module's own
  std::string selected_group, selected_name, selected_version;
  std::set<std::string> requested;
  std::vector<std::string> reporters;  // the projects whose graphs hold it, in report order
};

// What the facts say of the build: which node of which graph is a project (Gradle's identifier
// says so, never the coordinates) or a module, each directory's identity and each module's facts.
struct Facts {
  std::map<std::string, const GradleProject*> identity_of;  // by directory
  // The directories of the projects that named themselves (their own run's facts), by key and
  // Gradle path: where a project of another build that a graph reaches lies.
  std::map<std::pair<std::string, std::string>, std::set<std::string>> own_dirs;
  std::map<std::pair<std::string, std::string>, const GradleProject*> project_in;  // graph, key
  std::set<std::pair<std::string, std::string>> module_in;                         // graph, key
  std::map<std::string, Module> modules;                                           // by key
};

// A licence URL the document may carry: http(s), no blank or control character.
bool UsableUrl(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  return std::ranges::none_of(url, [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '<' || c == '>' || c == '\\';
  });
}

// The component's licences from its POM's. A licence with an exception is an SPDX expression,
// which CycloneDX takes only as a component's one licence: beside others it keeps its name.
std::vector<SbomComponent::License> Licenses(
    const std::vector<std::pair<std::string, std::string>>& pom) {
  std::vector<SbomComponent::License> out;
  std::set<std::string> seen;
  for (const auto& [name, url] : pom) {
    SbomComponent::License l;
    std::optional<std::string> id = spdxLicenseId(name, url);
    if (id && id->find(' ') != std::string::npos) {
      if (pom.size() == 1) {
        l.expression = *id;
        out.push_back(std::move(l));
        break;
      }
      id.reset();
    }
    if (id) {
      l.id = *id;
    } else {
      l.name = std::string(TrimSpace(name));
      if (UsableUrl(url)) l.url = url;
      if (l.name.empty()) l.name = l.url;
    }
    if (l.id.empty() && l.name.empty()) continue;
    if (seen.insert(StrCat(l.id, "\n", l.name)).second) out.push_back(std::move(l));
  }
  return out;
}

void WriteProperties(JsonWriter& w, const std::vector<std::pair<std::string, std::string>>& props) {
  if (props.empty()) return;
  w.Key("properties").BeginArray();
  for (const auto& [name, value] : props) {
    w.BeginObject().Key("name").String(name).Key("value").String(value).EndObject();
  }
  w.EndArray();
}

// The component's members; nested, when given, are its own components.
void WriteComponent(JsonWriter& w, const SbomComponent& c,
                    const std::vector<SbomComponent>* nested = nullptr) {
  w.BeginObject().Key("type").String(c.type).Key("bom-ref").String(c.ref);
  if (!c.group.empty()) w.Key("group").String(c.group);
  w.Key("name").String(c.name);
  if (!c.version.empty()) w.Key("version").String(c.version);
  if (!c.scope.empty()) w.Key("scope").String(c.scope);
  if (!c.hashes.empty()) {
    w.Key("hashes").BeginArray();
    for (const auto& [alg, content] : c.hashes) {
      w.BeginObject().Key("alg").String(alg).Key("content").String(content).EndObject();
    }
    w.EndArray();
  }
  if (c.licenses.size() == 1 && !c.licenses[0].expression.empty()) {
    w.Key("licenses").BeginArray();
    w.BeginObject().Key("expression").String(c.licenses[0].expression).EndObject();
    w.EndArray();
  } else if (!c.licenses.empty()) {
    w.Key("licenses").BeginArray();
    for (const SbomComponent::License& l : c.licenses) {
      w.BeginObject().Key("license").BeginObject();
      if (!l.id.empty()) {
        w.Key("id").String(l.id);
      } else {
        w.Key("name").String(l.name);
        if (!l.url.empty()) w.Key("url").String(l.url);
      }
      w.EndObject().EndObject();
    }
    w.EndArray();
  }
  if (!c.purl.empty()) w.Key("purl").String(c.purl);
  WriteProperties(w, c.properties);
  if (nested != nullptr && !nested->empty()) {
    w.Key("components").BeginArray();
    for (const SbomComponent& n : *nested) WriteComponent(w, n);
    w.EndArray();
  }
  w.EndObject();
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
  purl += purlEncode(name);
  if (!version.empty()) purl += StrCat("@", purlEncode(version));
  return purl;
}

namespace {

// Step 1: each document's graph, on its project's directory.
Graph ReadDocuments(const SbomInput& input, Sbom& sbom) {
  Graph graph;
  for (const SbomGraphDocument& doc : input.documents) {
    Project& project = graph.projects[ProjectDir(doc.name)];
    if (auto added = AddDocument(doc.content, project); !added) {
      project.unreadable = StrCat(escapeName(doc.name), ": ", added.error().message());
      sbom.unreadable.push_back(project.unreadable);
    }
  }
  return graph;
}

// Step 2: what went wrong, on the projects it happened to.
void AddFindings(const SbomInput& input, Graph& graph, Sbom& sbom) {
  // Each missing dependency once per project (unresolvedKey, the unit every count uses), with
  // the configurations that ask for it; a cause is kept short (its next lines list where Gradle
  // looked). Causes that differ only past what is kept (a configuration's "Searched in" lines)
  // are one; others are all named.
  struct Asked {
    std::set<std::string> configurations;
    std::vector<std::string> causes;
    bool cut = false;
  };
  std::map<UnresolvedKey, Asked> asked_in;
  for (const Finding& f : input.findings) {
    switch (f.kind) {
      case Finding::Kind::kFailedBuildFile:
        graph.projects[ProjectDir(f.where)].failures.push_back(
            StrCat(escapeName(f.where), ": ", shortCause(f.cause)));
        ++sbom.failed_files;
        break;
      case Finding::Kind::kFailedProject:
        graph.projects[f.where].failed.push_back(shortCause(f.cause));
        break;
      case Finding::Kind::kUnresolved: {
        std::string cause = shortCause(f.cause);
        const bool cut = cause.ends_with(kCutMark);
        if (cut) cause.resize(cause.size() - std::string_view(kCutMark).size());
        Asked& asked = asked_in[unresolvedKey(f)];
        asked.configurations.insert(f.configuration);
        if (std::ranges::find(asked.causes, cause) == asked.causes.end()) {
          asked.causes.push_back(std::move(cause));
        }
        asked.cut = asked.cut || cut;
        break;
      }
    }
  }
  for (auto& [key, asked] : asked_in) {
    std::ranges::sort(asked.causes);
    const std::string causes = StrCat(Join(asked.causes, "; "), asked.cut ? kCutMark : "");
    if (key.whole_configuration) {
      sbom.unresolved.emplace_back(key.where,
                                   StrCat("configuration ", key.what, " not resolved: ", causes));
      continue;
    }
    const std::vector<std::string> configurations(asked.configurations.begin(),
                                                  asked.configurations.end());
    sbom.unresolved.emplace_back(
        key.where, StrCat(key.what, " in ", Join(configurations, ", "), ": ", causes));
  }
  std::ranges::sort(sbom.unresolved);
  for (const auto& [dir, text] : sbom.unresolved) graph.projects[dir].unresolved.push_back(text);
}

// Step 3: the facts, by graph and key. Every project with a directory is a component, the ones
// without a graph (no resolvable configuration) too.
Facts CollectFacts(const SbomInput& input, Graph& graph) {
  Facts facts;
  for (const GradleProject& p : input.facts.projects) {
    facts.project_in.try_emplace({p.reported_by, p.key}, &p);
    if (p.dir.empty()) continue;
    facts.identity_of.try_emplace(p.dir, &p);
    if (p.dir == p.reported_by) facts.own_dirs[{p.key, p.path}].insert(p.dir);
    graph.projects[p.dir];
  }
  for (const ModuleFacts& m : input.facts.modules) {
    facts.module_in.insert({m.reported_by, m.key});
    Module& module = facts.modules[m.key];
    module.configurations.insert(m.configurations.begin(), m.configurations.end());
    for (const std::string& file : m.files) {
      if (std::ranges::find(module.files, file) == module.files.end()) module.files.push_back(file);
    }
    for (const ArtifactFacts& a : m.artifacts) module.artifact_of.try_emplace(a.file, a);
    if (module.licenses.empty()) {
      module.licenses = m.licenses;
      module.license_from = m.license_from;
    }
    if (module.selected_version.empty()) {
      module.selected_group = m.selected_group;
      module.selected_name = m.selected_name;
      module.selected_version = m.selected_version;
    }
    module.requested.insert(m.requested.begin(), m.requested.end());
    if (std::ranges::find(module.reporters, m.reported_by) == module.reporters.end()) {
      module.reporters.push_back(m.reported_by);
    }
  }
  return facts;
}

// The scope, GitLab category and configurations of a module or file.
void AddScope(const std::set<std::string>& configuration_set, SbomComponent& c) {
  const std::vector<std::string> configurations(configuration_set.begin(), configuration_set.end());
  if (std::optional<ModuleScope> scope = moduleScope(configurations)) {
    c.scope = scope->scope;
    c.properties.emplace_back("gitlab:dependency_scanning:category", scope->category);
    c.properties.emplace_back(Prop("configurations"), Join(configurations, ", "));
  }
}

// A module as Gradle selected it: the selected version (the key's is the one asked for where a
// substitution or resolver rule changed it), and the purl, hashes and qualifiers of the one file
// the component shows (the first with a digest, else the first).
SbomComponent ModuleComponent(const ModuleKey& key, const Module* module,
                              const std::map<std::string, FileDigests>& digests) {
  SbomComponent c;
  c.group = key.group;
  c.name = key.name;
  c.version = key.version;
  if (module == nullptr) {
    c.purl = mavenPurl(c.group, c.name, c.version);
    c.ref = c.purl;
    return c;
  }
  std::set<std::string> requested = module->requested;
  if (!module->selected_version.empty()) {
    c.group = module->selected_group;
    c.name = module->selected_name;
    c.version = module->selected_version;
    requested.insert(key.version);
  }
  requested.erase(c.version);
  requested.erase("");
  std::string shown = module->files.empty() ? "" : module->files.front();
  for (const std::string& file : module->files) {
    if (auto d = digests.find(file); d != digests.end()) {
      c.hashes = {{"SHA-256", d->second.sha256}, {"SHA-512", d->second.sha512}};
      shown = file;
      break;
    }
  }
  c.purl = mavenPurl(c.group, c.name, c.version);
  if (auto a = module->artifact_of.find(shown); a != module->artifact_of.end()) {
    std::vector<std::string> qualifiers;
    if (!a->second.classifier.empty()) {
      qualifiers.push_back(StrCat("classifier=", purlEncode(a->second.classifier)));
    }
    if (!a->second.extension.empty() && a->second.extension != "jar") {
      qualifiers.push_back(StrCat("type=", purlEncode(a->second.extension)));
    }
    if (!qualifiers.empty()) c.purl += StrCat("?", Join(qualifiers, "&"));
  }
  c.ref = c.purl;
  AddScope(module->configurations, c);
  if (!requested.empty()) {
    c.properties.emplace_back(
        Prop("requested-version"),
        Join(std::vector<std::string>(requested.begin(), requested.end()), ", "));
  }
  c.licenses = Licenses(module->licenses);
  if (!c.licenses.empty() && !module->license_from.empty()) {
    c.properties.emplace_back(Prop("license-from"), module->license_from);
  }
  return c;
}

// The components the graphs' nodes stand for, by reference, and the references of each node in
// each graph: a project's (one of this build: its directory; of another: its own component), a
// module's, or both when one graph holds a project and a module of the same key.
class NodeComponents {
 public:
  NodeComponents(const SbomInput& input, const Facts& facts) : input_(input), facts_(facts) {}

  const std::vector<std::string>& RefsOf(const std::string& dir, const std::string& key) {
    auto [it, added] = refs_.try_emplace({dir, key});
    if (!added) return it->second;
    std::vector<std::string>& refs = it->second;
    const auto project = facts_.project_in.find({dir, key});
    if (project != facts_.project_in.end()) {
      refs.push_back(ProjectNode(*project->second));
      if (!facts_.module_in.contains({dir, key})) return refs;
    }
    refs.push_back(ModuleNode(dir, key));
    return refs;
  }
  std::map<std::string, SbomComponent>& components() { return components_; }

 private:
  std::string ProjectNode(const GradleProject& p) {
    if (!p.dir.empty()) return ProjectRef(p.dir);
    // A project of another build (an included one): its own run names its directory, when it
    // ran; a key and path that two builds' projects share stay unnamed.
    if (auto own = facts_.own_dirs.find({p.key, p.path});
        own != facts_.own_dirs.end() && own->second.size() == 1) {
      return ProjectRef(*own->second.begin());
    }
    SbomComponent c;
    c.ref = StrCat("gradle-project:", p.key);
    c.group = p.group;
    c.name = p.name.empty() ? p.key : p.name;
    if (!IsUnspecified(p.version)) c.version = p.version;
    c.properties.emplace_back(Prop("gradle-path"), p.path);
    return Add(std::move(c));
  }

  std::string ModuleNode(const std::string& dir, const std::string& key) {
    SbomComponent c;
    const std::optional<ModuleKey> parsed = ParseKey(key);
    if (!parsed) {
      c.ref = StrCat("gradle-module:", key);
      c.name = key;
      return Add(std::move(c));
    }
    const auto module = facts_.modules.find(key);
    if (!facts_.module_in.contains({dir, key}) && IsUnspecified(parsed->version)) {
      // A project node of a graph the facts do not cover: a component without purl.
      c.ref = StrCat("gradle-project:", key);
      c.group = parsed->group;
      c.name = parsed->name;
      return Add(std::move(c));
    }
    return Add(ModuleComponent(*parsed, module == facts_.modules.end() ? nullptr : &module->second,
                               input_.digests));
  }

  std::string Add(SbomComponent c) {
    std::string ref = c.ref;
    components_.try_emplace(ref, std::move(c));
    return ref;
  }

  const SbomInput& input_;
  const Facts& facts_;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> refs_;
  std::map<std::string, SbomComponent> components_;  // by reference
};

// Step 4: the files the projects declare, by path: each a component of type file, named by its
// path below the repository, or by its file name alone when it lies outside (no path of the
// build machine is shown), with scope and hashes as a module gets them. Returns each path's
// reference.
std::map<std::string, std::string> AddFileComponents(
    const SbomInput& input, Graph& graph, std::map<std::string, SbomComponent>& components) {
  std::map<std::string, std::pair<std::string, std::set<std::string>>> declared;
  for (const FileFacts& f : input.facts.files) {
    auto& [below_root, configurations] = declared[f.path];
    below_root = f.below_root;
    configurations.insert(f.configurations.begin(), f.configurations.end());
  }
  std::map<std::string, std::string> file_ref_of;  // by path
  for (const auto& [path, file] : declared) {
    const auto& [below_root, configurations] = file;
    SbomComponent c;
    c.type = "file";
    c.name = escapeName(below_root.empty() ? BaseName(path) : below_root);
    // Files outside share a name when they share a file name: each keeps a reference of its own.
    const std::string ref = StrCat(below_root.empty() ? "outside-file:" : "file:", c.name);
    c.ref = ref;
    for (int n = 2; components.contains(c.ref); ++n) c.ref = StrCat(ref, "#", n);
    AddScope(configurations, c);
    if (below_root.empty()) c.properties.emplace_back(Prop("outside-repository"), "true");
    if (auto d = input.digests.find(path); d != input.digests.end()) {
      c.hashes = {{"SHA-256", d->second.sha256}, {"SHA-512", d->second.sha512}};
    }
    file_ref_of[path] = c.ref;
    components.try_emplace(c.ref, std::move(c));
  }
  for (const FileFacts& f : input.facts.files) {
    graph.projects[f.project_dir].file_refs.insert(file_ref_of[f.path]);
  }
  return file_ref_of;
}

// Step 5: the relations between components, from every graph. A project node's children are
// what that project resolved for another: its own dependencies come from its own graph alone.
std::map<std::string, std::set<std::string>> ComponentRelations(const Graph& graph,
                                                                NodeComponents& nodes) {
  std::map<std::string, std::set<std::string>> children_of;
  for (const auto& [dir, project] : graph.projects) {
    for (const auto& [key, children] : project.nodes) {
      for (const std::string& ref : nodes.RefsOf(dir, key)) {
        if (ref.starts_with("project:")) continue;
        for (const std::string& child : children) {
          for (const std::string& child_ref : nodes.RefsOf(dir, child)) {
            if (child_ref != ref) children_of[ref].insert(child_ref);
          }
        }
      }
    }
  }
  return children_of;
}

// The build file of the project in dir, below the repository; empty when unknown.
std::string BuildFileOf(const Facts& facts, const std::string& dir) {
  const auto identity = facts.identity_of.find(dir);
  if (identity == facts.identity_of.end() || identity->second->build_file.empty()) return "";
  return escapeName(dir == "." ? identity->second->build_file
                               : JoinPath(dir, identity->second->build_file));
}

// Step 6: the projects, under the root component that stands for the repository and is named
// after the root project of its root build.
void AddProjectComponents(const SbomInput& input, const Graph& graph, const Facts& facts,
                          NodeComponents& nodes, SbomModel& model) {
  const auto root_identity = facts.identity_of.find(".");
  const std::string repository = input.repository.empty() ? "repository" : input.repository;
  model.root.type = "application";
  model.root.ref = kRepositoryRef;
  model.root.name = root_identity != facts.identity_of.end() && !root_identity->second->name.empty()
                        ? root_identity->second->name
                        : repository;
  model.root.version = input.commit;
  model.root.properties.emplace_back(Prop("repository"), repository);
  if (!input.commit.empty()) model.root.properties.emplace_back(Prop("commit"), input.commit);
  for (const auto& [dir, project] : graph.projects) {
    model.root.depends_on.push_back(ProjectRef(dir));
    SbomComponent c;
    c.ref = ProjectRef(dir);
    const auto identity = facts.identity_of.find(dir);
    if (identity != facts.identity_of.end() && !identity->second->name.empty()) {
      const GradleProject& p = *identity->second;
      c.group = p.group;
      c.name = p.name;
      if (!IsUnspecified(p.version)) c.version = p.version;
      if (!c.group.empty()) {
        c.purl = mavenPurl(c.group, c.name, c.version);
      } else {
        // A Maven purl needs a namespace: "pkg:maven/buildSrc" is no purl a parser reads.
        const std::string build_file = BuildFileOf(facts, dir);
        c.properties.emplace_back(
            Prop("no-purl"),
            StrCat("project ", escapeName(p.name), " (", p.path,
                   ") has no group, which a Maven purl needs; set group in ",
                   build_file.empty() ? "its build file" : build_file, " to give it one"));
      }
      c.properties.emplace_back(Prop("gradle-path"), p.path);
    } else {
      c.name = dir == "." ? model.root.name : escapeName(dir);
    }
    c.properties.emplace_back(Prop("project-dir"), escapeName(dir));
    if (const std::string build_file = BuildFileOf(facts, dir); !build_file.empty()) {
      c.properties.emplace_back("gitlab:dependency_scanning:input_file:path", build_file);
    }
    if (!project.unreadable.empty()) {
      c.properties.emplace_back(Prop("unreadable-graph"), project.unreadable);
    }
    for (const std::string& failure : project.failures) {
      c.properties.emplace_back(Prop("failed-build-file"), failure);
    }
    for (const std::string& failure : project.failed) {
      c.properties.emplace_back(Prop("failed-project"), failure);
    }
    for (const std::string& missing : project.unresolved) {
      c.properties.emplace_back(Prop("unresolved-dependency"), missing);
    }
    std::set<std::string> refs;
    for (const std::string& key : project.direct_keys) {
      for (const std::string& ref : nodes.RefsOf(dir, key)) refs.insert(ref);
    }
    refs.insert(project.file_refs.begin(), project.file_refs.end());
    refs.erase(c.ref);
    c.depends_on.assign(refs.begin(), refs.end());
    model.projects.push_back(std::move(c));
  }
  std::ranges::sort(model.root.depends_on);
}

// Step 7: where GitLab's dependency list places each component: the build file of the first
// project, in report order, that declares it (a direct dependency of its graph), else of the first
// whose graph holds it; of the project that declares a file. The document's own names the root
// project's build file, else the first project's that names one.
void AddGitLabProperties(const SbomInput& input, const Graph& graph, const Facts& facts,
                         NodeComponents& nodes, SbomModel& model) {
  std::map<std::string, std::string> input_file_of;  // by reference
  const auto place = [&](const std::string& ref, const std::string& dir) {
    if (input_file_of.contains(ref)) return;
    if (std::string build_file = BuildFileOf(facts, dir); !build_file.empty()) {
      input_file_of.emplace(ref, std::move(build_file));
    }
  };
  for (const bool direct_only : {true, false}) {
    for (const ModuleFacts& m : input.facts.modules) {
      const auto project = graph.projects.find(m.reported_by);
      if (project == graph.projects.end()) continue;
      if (direct_only && !project->second.direct_keys.contains(m.key)) continue;
      for (const std::string& ref : nodes.RefsOf(m.reported_by, m.key)) place(ref, m.reported_by);
    }
  }
  for (const auto& [dir, project] : graph.projects) {
    for (const std::string& ref : project.file_refs) place(ref, dir);
  }
  for (auto& [ref, c] : nodes.components()) {
    if (auto file = input_file_of.find(ref); file != input_file_of.end()) {
      c.properties.emplace_back("gitlab:dependency_scanning:input_file:path", file->second);
    }
  }
  std::string input_file = BuildFileOf(facts, ".");
  for (auto it = facts.identity_of.begin(); input_file.empty() && it != facts.identity_of.end();
       ++it) {
    input_file = BuildFileOf(facts, it->first);
  }
  model.metadata_properties.emplace_back("gitlab:meta:schema_version", "1");
  if (!input_file.empty()) {
    model.metadata_properties.emplace_back("gitlab:dependency_scanning:input_file:path",
                                           input_file);
  }
  model.metadata_properties.emplace_back("gitlab:dependency_scanning:package_manager:name",
                                         "gradle");
}

}  // namespace

SbomModel buildSbomModel(const SbomInput& input, Sbom& sbom) {
  Graph graph = ReadDocuments(input, sbom);
  AddFindings(input, graph, sbom);
  const Facts facts = CollectFacts(input, graph);
  NodeComponents nodes(input, facts);
  AddFileComponents(input, graph, nodes.components());
  const std::map<std::string, std::set<std::string>> children_of = ComponentRelations(graph, nodes);

  SbomModel model;
  model.spec_version = input.spec_version;
  model.tool_version = input.tool_version;
  AddProjectComponents(input, graph, facts, nodes, model);
  AddGitLabProperties(input, graph, facts, nodes, model);
  for (auto& [ref, c] : nodes.components()) {
    if (auto children = children_of.find(ref); children != children_of.end()) {
      c.depends_on.assign(children->second.begin(), children->second.end());
    }
    if (!c.purl.empty()) ++sbom.modules;
    model.components.push_back(std::move(c));
  }
  sbom.projects = static_cast<int64_t>(graph.projects.size());
  model.complete = input.findings.empty() && sbom.unreadable.empty();
  return model;
}

Result<std::string> writeCycloneDx(const SbomModel& model) {
  JsonWriter w;
  w.BeginObject();
  w.Key("bomFormat").String("CycloneDX");
  w.Key("specVersion").String(model.spec_version);
  w.Key("version").Int(1);
  w.Key("metadata").BeginObject();
  w.Key("tools").BeginObject().Key("components").BeginArray();
  w.BeginObject().Key("type").String("application").Key("name").String("kelo-ci-sbom");
  w.Key("version").String(model.tool_version).EndObject();
  w.EndArray().EndObject();
  w.Key("component");
  WriteComponent(w, model.root, &model.projects);
  WriteProperties(w, model.metadata_properties);
  w.EndObject();

  w.Key("components").BeginArray();
  for (const SbomComponent& c : model.components) WriteComponent(w, c);
  w.EndArray();

  const auto depends_on = [&](const SbomComponent& c) {
    w.BeginObject().Key("ref").String(c.ref).Key("dependsOn").BeginArray();
    for (const std::string& r : c.depends_on) w.String(r);
    w.EndArray().EndObject();
  };
  w.Key("dependencies").BeginArray();
  depends_on(model.root);
  for (const SbomComponent& c : model.projects) depends_on(c);
  for (const SbomComponent& c : model.components) depends_on(c);
  w.EndArray();
  // Whether the inventory is whole: incomplete when a build file or project failed, a
  // dependency did not resolve or a graph could not be read.
  w.Key("compositions").BeginArray().BeginObject();
  w.Key("aggregate").String(model.complete ? "complete" : "incomplete");
  w.Key("assemblies").BeginArray().String(model.root.ref).EndArray();
  w.EndObject().EndArray();
  w.EndObject();
  return w.Finish();
}

Result<Sbom> buildCycloneDx(const SbomInput& input) {
  Sbom sbom;
  const SbomModel model = buildSbomModel(input, sbom);
  auto text = writeCycloneDx(model);
  if (!text) return Fail(text.error());
  sbom.json = std::move(*text);
  return sbom;
}

namespace {

// The kernel's tree a path lies in ("/proc", "/sys", "/dev"), or "": reading there may act (a
// device) or never end.
std::string_view KernelTreeOf(std::string_view path) {
  for (const std::string_view tree : {"/proc", "/sys", "/dev"}) {
    if (path == tree || (path.starts_with(tree) && path[tree.size()] == '/')) return tree;
  }
  return {};
}

}  // namespace

std::map<std::string, FileDigests> digestArtifacts(const GraphFacts& facts, bool file_dependencies,
                                                   std::vector<std::string>* unreadable,
                                                   int64_t limit_bytes, bool* limited) {
  // No artifact of a Maven repository comes near this; a larger file is no artifact.
  constexpr int64_t kMaxArtifactBytes = int64_t{4} << 30;
  std::map<std::string, FileDigests> digests;
  std::set<std::string> tried, hashed;                      // files; modules with a digest
  std::map<std::pair<dev_t, ino_t>, std::string> by_inode;  // the path each file was hashed as
  int64_t read = 0;
  if (limited) *limited = false;
  const auto refuse = [&](std::string message) {
    if (unreadable) unreadable->push_back(std::move(message));
  };
  for (const ModuleFacts& m : facts.modules) {
    // The SBOM shows the first of a module's files that could be read: the rest stay unread.
    for (const std::string& file : m.files) {
      if (hashed.contains(m.key)) break;
      if (!tried.insert(file).second) {
        if (digests.contains(file)) hashed.insert(m.key);
        continue;
      }
      std::unique_ptr<char, decltype(&::free)> real(::realpath(file.c_str(), nullptr), &::free);
      if (const std::string_view tree = real ? KernelTreeOf(real.get()) : std::string_view();
          !tree.empty()) {
        refuse(StrCat(file, ": not hashed, it lies in ", tree));
        continue;
      }
      struct stat st;
      if (::stat(file.c_str(), &st) == 0) {
        if (auto same = by_inode.find({st.st_dev, st.st_ino}); same != by_inode.end()) {
          digests.emplace(file, digests.at(same->second));
          hashed.insert(m.key);
          continue;
        }
        if (read + static_cast<int64_t>(st.st_size) > limit_bytes) {
          if (limited) *limited = true;
          return digests;
        }
      }
      if (auto d = digestFile(file, kMaxArtifactBytes)) {
        if (::stat(file.c_str(), &st) == 0) {
          by_inode.emplace(std::pair{st.st_dev, st.st_ino}, file);
          read += static_cast<int64_t>(st.st_size);
        }
        digests.emplace(file, std::move(*d));
        hashed.insert(m.key);
      } else {
        refuse(d.error().message());
      }
    }
  }
  for (const FileFacts& f : facts.files) {
    if (!file_dependencies || !tried.insert(f.path).second) continue;
    // A file of the repository is read where it lies, never through a link, which could lead
    // anywhere the job may read; the root is free of links, so a link shows as another path.
    if (!f.below_root.empty()) {
      std::unique_ptr<char, decltype(&::free)> real(::realpath(f.path.c_str(), nullptr), &::free);
      if (!real || f.path != real.get()) {
        if (unreadable) {
          unreadable->push_back(real ? StrCat(f.path, " lies behind a symbolic link")
                                     : PathError("realpath", f.path, errno).message());
        }
        continue;
      }
    }
    if (auto d = digestFile(f.path, kMaxArtifactBytes)) {
      digests.emplace(f.path, std::move(*d));
    } else if (unreadable) {
      unreadable->push_back(d.error().message());
    }
  }
  return digests;
}

}  // namespace kelo
