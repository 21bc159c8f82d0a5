// Runs the init script's graph and report steps on stand-ins that behave as the configurations
// and resolution results of Gradle 4.x, 6.x, 8.x and 9.x do, for what the installed Gradle
// (4.4.1) cannot show. Usage:
//   groovy init_gradle_test.groovy path/to/init.gradle
// Exits non-zero with the failed checks.

import org.codehaus.groovy.control.CompilerConfiguration
import org.codehaus.groovy.control.customizers.ImportCustomizer

// The script is compiled as Gradle compiles it, against the Gradle types it names: declared here
// with the members the script uses.
GroovyClassLoader loader = new GroovyClassLoader(getClass().classLoader)
loader.parseClass('package org.gradle.api; class GradleException extends RuntimeException { ' +
        'GradleException(String m) { super(m) } }')
loader.parseClass('package org.gradle.api; interface Action<T> { void execute(T t) }')
loader.parseClass('package org.gradle.api; interface Plugin<T> { void apply(T t) }')
loader.parseClass('package org.gradle.api.invocation; interface Gradle {}')
// The nested build task; the build of stand-ins makes the kind each row's Gradle line has.
loader.parseClass('package org.gradle.api.tasks; class GradleBuild {}')
// isConstraint() comes with Gradle 5.1: each stand-in says whether it has it.
loader.parseClass('package org.gradle.api.artifacts.result; interface DependencyResult { ' +
        'Object getRequested(); Object getFrom() }')
loader.parseClass('package org.gradle.api.artifacts.result; ' +
        'interface ResolvedDependencyResult extends DependencyResult { Object getSelected() }')
loader.parseClass('package org.gradle.api.artifacts.result; ' +
        'interface UnresolvedDependencyResult extends DependencyResult { Throwable getFailure() }')
// File dependencies: what the script asks of them and of their collections.
loader.parseClass('package org.gradle.api.artifacts; interface FileCollectionDependency {}')
loader.parseClass('package org.gradle.api.file; interface ConfigurableFileCollection { Set getFrom() }')
for (String type in ['org.gradle.api.file.ConfigurableFileTree', 'org.gradle.api.provider.Provider',
                     'org.gradle.api.artifacts.component.ProjectComponentIdentifier',
                     'org.gradle.api.artifacts.component.ModuleComponentIdentifier',
                     'org.gradle.api.artifacts.result.ResolvedArtifactResult',
                     'org.gradle.maven.MavenModule', 'org.gradle.maven.MavenPomArtifact']) {
    int dot = type.lastIndexOf('.')
    loader.parseClass('package ' + type.substring(0, dot) + '; interface ' + type.substring(dot + 1) + ' {}')
}
CompilerConfiguration compiler = new CompilerConfiguration()
compiler.addCompilationCustomizers(new ImportCustomizer().addStarImports(
        'org.gradle.api', 'org.gradle.api.invocation', 'org.gradle.api.tasks'))

// What body prints: Gradle takes what the script prints from its standard output.
String printedBy(Closure body) {
    PrintStream saved = System.out
    ByteArrayOutputStream bytes = new ByteArrayOutputStream()
    System.setOut(new PrintStream(bytes, true, 'UTF-8'))
    try {
        body()
    } finally {
        System.setOut(saved)
    }
    return bytes.toString('UTF-8')
}

// The script's plugin class and its other classes, by name, as Gradle compiles the script;
// running the script applies the plugin through apply (the binding's, a stand-in for Gradle's).
Map scriptClasses(File initScript, CompilerConfiguration compiler, GroovyClassLoader loader,
                  Closure apply = null) {
    Binding binding = new Binding()
    Map classes = [:]
    binding.setVariable('apply', { Map how ->
        classes.plugin = how.plugin
        if (apply != null) {
            apply(how.plugin)
        }
    })
    Script script = new GroovyShell(loader, binding, compiler).parse(initScript)
    for (String name in ['KeloGradleCompat', 'KeloJson', 'KeloGlob', 'KeloReport']) {
        classes[name] = script.getClass().classLoader.loadClass(name)
    }
    script.run()
    return classes
}

// The stand-ins. Identifiers compare by their display name, as Gradle's component identifiers
// compare by value.
loader.parseClass('''package standin
import org.gradle.api.artifacts.result.*
class Id {
    String displayName
    boolean equals(Object o) { o instanceof Id && o.displayName == displayName }
    int hashCode() { displayName.hashCode() }
    String toString() { displayName }
}
class Component { Id id; Map moduleVersion; Set dependencies = new LinkedHashSet() }
class Selector { String displayName }
class ModuleSelector extends Selector { String group; String module; String version }
class Resolved implements ResolvedDependencyResult {
    Object requested; Object from; Object selected; boolean constraint
    boolean isConstraint() { constraint }
}
// Gradle 4.6 to 5.0: constraints exist, but an edge does not say whether it is one.
class Resolved50 implements ResolvedDependencyResult {
    Object requested; Object from; Object selected
}
class Unresolved implements UnresolvedDependencyResult {
    Object requested; Object from; Throwable failure
    boolean isConstraint() { false }
}
// Gradle's conflict failure; the newest sources attach it to the conflicting dependencies. Its
// exact class there rests on reading: the script only asks that its name tell of a conflict.
class VersionConflictException extends RuntimeException {
    VersionConflictException(String m) { super(m) }
}
// What resolving a configuration that Gradle deprecates for resolution prints (and what
// org.gradle.warning.mode=fail turns into a failed build).
class Warnings { static List printed = [] }
// The resolved configuration of Gradle 5 to 8: a failure of the whole graph is stored, not
// thrown; hasError() tells of it, rethrowFailure() throws it, and both the lenient view and the
// first-level dependencies throw it too.
class ResolvedConfiguration {
    Throwable whole; boolean perDependency
    boolean hasError() { whole != null || perDependency }
    void rethrowFailure() { if (hasError()) { throw whole ?: new RuntimeException('Could not resolve all dependencies.') } }
    Object getLenientConfiguration() {
        if (whole != null) { throw whole }
        return [firstLevelModuleDependencies: [] as Set, unresolvedModuleDependencies: [] as Set]
    }
    Set getFirstLevelModuleDependencies() { rethrowFailure(); return [] as Set }
}
// Gradle 4.x: no deprecation for resolution; a failure of the whole graph throws when the
// result is read.
// legacyWarns: asking for the resolved configuration prints a warning, as the newest lines
// discourage ResolvedConfiguration (and a line that should not be asked would be).
class Configuration4 {
    String name; boolean canBeResolved = true; Component root; Throwable thrown
    boolean deprecated; boolean legacyWarns; List allDependencies = []
    Object getIncoming() {
        if (deprecated) { Warnings.printed.add(name) }
        if (thrown != null) { throw thrown }
        return [resolutionResult: [root: root]]
    }
    ResolvedConfiguration getResolvedConfiguration() {
        if (legacyWarns) { Warnings.printed.add('resolvedConfiguration of ' + name) }
        if (thrown != null) { throw thrown }
        return new ResolvedConfiguration()
    }
}
// Gradle 4.6 to 5.0: the configuration's declared dependencies and constraints.
class Configuration50 extends Configuration4 {
    List allDependencyConstraints = []
}
// Gradle 6.x: deprecated configurations name their alternatives, null when not deprecated; a
// failure of the whole graph is stored.
class Configuration6 extends Configuration4 {
    Throwable stored; boolean perDependency
    List getResolutionAlternatives() { deprecated ? ['compileClasspath'] : null }
    ResolvedConfiguration getResolvedConfiguration() {
        if (deprecated) { Warnings.printed.add(name) }
        if (legacyWarns) { Warnings.printed.add('resolvedConfiguration of ' + name) }
        return new ResolvedConfiguration(whole: stored, perDependency: perDependency)
    }
}
// Gradle 8.x and 9.x: isDeprecatedForResolution(); the alternatives are an empty list, not null,
// for a configuration that is not deprecated.
class Configuration8 extends Configuration6 {
    boolean isDeprecatedForResolution() { deprecated }
    List getResolutionAlternatives() { deprecated ? ['runtimeClasspath'] : [] }
}
''')

failures = []

void check(boolean ok, String what) {
    if (!ok) {
        failures.add(what)
    }
}

// Gradle's look-ups as stand-ins: a component whose id starts with "project " is a project of
// the build; files and POMs come from the maps given, by component id (parent POMs by
// "group:artifact:version"); asked lists every POM looked up, cache is the run's POM cache.
Map lookups(Map files = [:], Map poms = [:], Map parents = [:], Map cache = [:], List asked = []) {
    return [self: { -> [path: ':', group: 'org.example', name: 'p', version: '3.0', buildFile: 'build.gradle'] },
            projectOf: { c, r = null ->
                String name = c.id.displayName
                name.startsWith('project ') ? [path: name.substring(8), dir: '/repo/' + name.substring(9)] : null
            },
            artifactsOf: { config -> files.collect { [id: it.key, file: new File(it.value)] } },
            pomsOf: { List ids -> asked.addAll(ids.collect { '' + it }); poms.findAll { ids.contains(it.key) } },
            parentPomsOf: { List cs -> asked.addAll(cs); parents.findAll { cs.contains(it.key) } },
            pomCache: { -> cache }]
}

// version: the Gradle version the stand-ins stand for, as the script reads it when it starts.
Map run(File initScript, CompilerConfiguration compiler, GroovyClassLoader loader, String version,
        List configs, Map stand = lookups(), Map properties = [:]) {
    def plugin = scriptClasses(initScript, compiler, loader).plugin.newInstance()
    File dir = File.createTempDir()
    // The agent's report file and document name, as a run of one build file gets them.
    File report = new File(dir, 'run.report')
    plugin.configure(version, ['kelo.report': report.path, 'kelo.documentName': 'kelo-dep-graph.json'] +
            properties)
    loader.loadClass('standin.Warnings').printed.clear()
    try {
        String thrown = null
        String printed = printedBy {
            try {
                plugin.writeProjectGraph([name: 'p', configurations: configs], dir, stand)
            } catch (Exception e) {
                thrown = e.toString()
            }
        }
        File doc = new File(dir, 'kelo-dep-graph.json')
        // The report's lines without the project directory, which is the temporary one.
        String reported = report.exists() ?
                report.getText('UTF-8').replace(dir.canonicalPath, '<dir>') : ''
        return [files: (dir.list() as List).sort(), printed: printed, doc: doc.exists() ? doc.getText('UTF-8') : null,
                thrown: thrown, warned: new ArrayList(loader.loadClass('standin.Warnings').printed),
                reported: reported]
    } finally {
        dir.deleteDir()
    }
}

File initScript = new File(args[0])
Closure make = { String cls, props -> loader.loadClass('standin.' + cls).newInstance(props) }
Closure id = { String name -> make('Id', [displayName: name]) }
Closure component = { String group, String name, String version ->
    make('Component', [id: id(group + ':' + name + ':' + version),
                       moduleVersion: [group: group, name: name, version: version]])
}
// from depends on to.
Closure link = { from, to, boolean constraint = false ->
    from.dependencies.add(make('Resolved', [requested: make('Selector', [displayName: to.id.displayName]),
                                            from: from, selected: to, constraint: constraint]))
}
Closure fail = { from, String selector, Throwable failure ->
    from.dependencies.add(make('Unresolved', [requested: make('Selector', [displayName: selector]),
                                              from: from, failure: failure]))
}
// The project's own component, the root of each of its configurations' graphs.
Closure root = { -> make('Component', [id: id('project :'),
                                       moduleVersion: [group: '', name: 'p', version: 'unspecified']]) }

// api 1.0 below impl 2.0, as compileClasspath resolves them.
Closure healthy = { String cls ->
    def r = root()
    def impl = component('org.example', 'impl', '2.0')
    link(r, impl)
    link(impl, component('org.example', 'api', '1.0'))
    return make(cls, [name: 'compileClasspath', root: r])
}
String healthyDoc = '{"directed":true,"multigraph":false,"graph":{},"nodes":[' +
        '{"id":"org.example:impl@2.0","direct":true},{"id":"org.example:api@1.0"}],' +
        '"links":[{"source":"org.example:impl@2.0","target":"org.example:api@1.0"}]}'
Closure conflictFailure = { -> new RuntimeException(
        'Could not resolve all dependencies for configuration \':runtimeClasspath\'.',
        make('VersionConflictException', ['Conflict found for module \'org.example:api\': 1.0 and 1.1'] as Object[]))
}
String conflictLine = '\nruntimeClasspath -> (configuration not resolved: Could not resolve all ' +
        'dependencies for configuration \':runtimeClasspath\'. > Conflict found for module ' +
        '\'org.example:api\': 1.0 and 1.1)\n'
String conflictReported = 'unresolved\t<dir>\truntimeClasspath\t\tCould not resolve all ' +
        'dependencies for configuration \':runtimeClasspath\'. > Conflict found for module ' +
        '\'org.example:api\': 1.0 and 1.1\n'
String conflictPrinted = 'Failed to resolve configuration \'runtimeClasspath\': Could not resolve all ' +
        'dependencies for configuration \':runtimeClasspath\'. > Conflict found for module ' +
        '\'org.example:api\': 1.0 and 1.1\n'
// The conflicting configuration as each line gives it: the graph resolved with the conflict's
// winner (api 1.1), which stays out of the document as on 4.x, where nothing of it resolves.
Closure conflicting = { String cls, Map how ->
    def r = root()
    def impl = component('org.example', 'impl', '2.0')
    def api11 = component('org.example', 'api', '1.1')
    link(r, impl)
    link(r, api11)
    link(impl, api11)
    return make(cls, [name: 'runtimeClasspath', root: r] + how)
}

// A name, the configurations, the document (null: none is written and the task fails), lines
// the output must hold, texts it must not, and the unresolved lines of the agent's report (none
// when left out).
List rows = [
    ['6.x: a configuration deprecated for resolution is not resolved',
     { ->
         def r = root()
         link(r, component('org.example', 'legacy', '0.9'))
         [make('Configuration6', [name: 'compile', root: r, deprecated: true]), healthy('Configuration6')]
     }, healthyDoc, ['\n All dependencies resolved successfully.\n'], ['legacy']],
    // The alternatives of a configuration that 8.x does not deprecate are an empty list.
    ['8.x: a configuration deprecated for resolution is not resolved',
     { ->
         def r = root()
         link(r, component('org.example', 'legacy', '0.9'))
         [make('Configuration8', [name: 'archives', root: r, deprecated: true]), healthy('Configuration8')]
     }, healthyDoc, ['\n All dependencies resolved successfully.\n'], ['legacy']],
    ['4.x: a conflict throws when the result is read',
     { -> [healthy('Configuration4'), make('Configuration4', [name: 'runtimeClasspath', thrown: conflictFailure()])] },
     healthyDoc, [conflictPrinted, '\n Unresolved Dependencies Detected:' + conflictLine], ['api@1.1'],
     conflictReported],
    ['6.x: a conflict stored in the resolved configuration',
     { -> [healthy('Configuration6'), conflicting('Configuration6', [stored: conflictFailure()])] },
     healthyDoc, [conflictPrinted, '\n Unresolved Dependencies Detected:' + conflictLine],
     ['api@1.1', 'All dependencies resolved'], conflictReported],
    ['8.x: a broken resolved configuration, whose lenient view throws',
     { -> [healthy('Configuration8'), conflicting('Configuration8', [stored: conflictFailure()])] },
     healthyDoc, [conflictPrinted, '\n Unresolved Dependencies Detected:' + conflictLine],
     ['api@1.1', 'All dependencies resolved'], conflictReported],
    ['9.x: a conflict as unresolved dependencies',
     { ->
         def c = conflicting('Configuration8', [:])
         fail(c.root, 'org.example:api:1.0', conflictFailure())
         [healthy('Configuration8'), c]
     }, healthyDoc, [conflictPrinted, '\n Unresolved Dependencies Detected:' + conflictLine],
     ['api@1.1', 'runtimeClasspath -> org.example'], conflictReported],
    // A module that is missing costs only itself: one line per selector, however many ask.
    ['8.x: a missing module',
     { ->
         def c = healthy('Configuration8')
         c.perDependency = true
         def impl = c.root.dependencies.iterator().next().selected
         RuntimeException missing = new RuntimeException('Could not find com.example:absent:1.0.')
         fail(c.root, 'com.example:absent:1.0', missing)
         fail(impl, 'com.example:absent:1.0', missing)
         [c]
     }, healthyDoc,
     ['\n Unresolved Dependencies Detected:\ncompileClasspath -> com.example:absent:1.0 ' +
      '(Could not find com.example:absent:1.0.\nRequired by:\n    project :\n    ' +
      'org.example:impl:2.0)\n'],
     ['configuration not resolved', 'Failed to resolve'],
     'unresolved\t<dir>\tcompileClasspath\tcom.example:absent:1.0\tCould not find com.example:absent:1.0.\n'],
    // Constraints, a substitution back to the project itself and a cycle are no nodes or links
    // of their own; a project dependency is a node, never direct.
    ['9.x: everything resolved',
     { ->
         def r = root()
         def lib = make('Component', [id: id('project :lib'),
                                      moduleVersion: [group: 'p', name: 'lib', version: 'unspecified']])
         def a = component('org.example', 'a', '1.0')
         def b = component('org.example', 'b', '1.0')
         link(r, lib)
         link(r, component('org.example', 'constrained', '3.0'), true)
         link(lib, a)
         link(a, b)
         link(b, a)
         link(b, r)
         [make('Configuration8', [name: 'runtimeClasspath', root: r])]
     },
     '{"directed":true,"multigraph":false,"graph":{},"nodes":[{"id":"p:lib@unspecified"},' +
     '{"id":"org.example:a@1.0"},{"id":"org.example:b@1.0"}],"links":[' +
     '{"source":"p:lib@unspecified","target":"org.example:a@1.0"},' +
     '{"source":"org.example:a@1.0","target":"org.example:b@1.0"},' +
     '{"source":"org.example:b@1.0","target":"org.example:a@1.0"}]}',
     ['\n All dependencies resolved successfully.\n'], ['constrained', 'Unresolved']],
    // The configuration's own constraint is told from its dependencies by what it declares.
    ['4.6 to 5.0: a declared constraint is no dependency',
     { ->
         def r = root()
         def impl = component('org.example', 'impl', '2.0')
         def constrained = component('org.example', 'constrained', '3.0')
         Closure link50 = { from, to ->
             from.dependencies.add(make('Resolved50', [
                     requested: make('ModuleSelector', [displayName: to.id.displayName,
                                                        group: to.moduleVersion.group,
                                                        module: to.moduleVersion.name,
                                                        version: to.moduleVersion.version]),
                     from: from, selected: to]))
         }
         link50(r, impl)
         link50(r, constrained)
         link50(impl, component('org.example', 'api', '1.0'))
         [make('Configuration50', [name: 'compileClasspath', root: r,
                                   allDependencies: [[group: 'org.example', name: 'impl', version: '2.0']],
                                   allDependencyConstraints: [
                                           [group: 'org.example', name: 'constrained', version: '3.0'],
                                           [group: 'org.example', name: 'impl', version: '2.0']]])]
     }, healthyDoc, ['\n All dependencies resolved successfully.\n'], ['constrained']],
    // Every configuration failed as a whole: the project fails, as on 4.x.
    ['8.x: nothing resolved',
     { -> [conflicting('Configuration8', [stored: conflictFailure()])] },
     null, [conflictPrinted], ['All dependencies resolved']],
    // The resolved configuration is asked on 5.x to 8.x only: 4.x throws when the result is read,
    // and 9.x attaches a failure to dependencies and discourages the API.
    ['4.x: the resolved configuration is not asked',
     { -> def c = healthy('Configuration4'); c.legacyWarns = true; [c] },
     healthyDoc, ['\n All dependencies resolved successfully.\n'], []],
    ['9.x: the resolved configuration is not asked',
     { -> def c = healthy('Configuration8'); c.legacyWarns = true; [c] },
     healthyDoc, ['\n All dependencies resolved successfully.\n'], []],
]

// The Gradle version each row stands for, by the line its name starts with.
Map versionOf = ['4.x': '4.4.1', '4.6 to 5.0': '4.10.3', '6.x': '6.9.4', '8.x': '8.5', '9.x': '9.1.0']
for (row in rows) {
    String name = row[0]
    Map r = run(initScript, compiler, loader, versionOf.get(name.substring(0, name.indexOf(':'))), row[1]())
    check(r.doc == row[2], name + ': document ' + r.doc + ' (' + r.thrown + ')')
    check((r.thrown != null) == (row[2] == null), name + ': task failed: ' + r.thrown)
    check(r.warned.isEmpty(), name + ': resolved a deprecated configuration: ' + r.warned)
    String reported = row.size() > 5 ? row[5] : ''
    r.reported = r.reported.readLines().findAll { it.startsWith('unresolved\t') }
            .collect { it + '\n' }.join('')
    check(r.reported == reported, name + ': reported ' + r.reported + ' instead of ' + reported)
    for (String text in row[3]) {
        check(r.printed.contains(text), name + ': missing ' + text + ' in:\n' + r.printed)
    }
    for (String text in row[4]) {
        check(!r.printed.contains(text) && (r.doc == null || !r.doc.contains(text)),
                name + ': holds ' + text + ' in:\n' + r.printed + r.doc)
    }
}

// The whole script in a build of stand-ins: what Gradle gives an init script (the Gradle object
// and its hooks, projects, task containers), so that its registration and its task's action run
// as Gradle runs them. A project throws on every use once the build executes: Gradle 10 fails a
// task that reaches its project then.
loader.parseClass('''package standin
import org.gradle.api.Action
class StartParameter {
    Map systemPropertiesArgs = [:]; Map projectProperties = [:]; File projectDir; File currentDir
    List initScripts = []; boolean continueOnFailure
}
class TaskGraph { List ready = []; void whenReady(Closure c) { ready.add(c) } }
class Gradle implements org.gradle.api.invocation.Gradle {
    Object parent; String gradleVersion; StartParameter startParameter = new StartParameter()
    TaskGraph taskGraph = new TaskGraph()
    Project rootProject; List loaded = []; List before = []; List all = []; List includedBuilds = []
    void projectsLoaded(Closure c) { loaded.add(c) }
    void beforeProject(Closure c) { before.add(c) }
    List after = []
    void afterProject(Closure c) { after.add(c) }
    void allprojects(Closure c) { all.add(c) }
}
class Task {
    String name; List actions = []; List deps = []; List finalizers = []
    void doLast(Closure c) { actions.add(c) }
    void dependsOn(Object... o) { deps.addAll(o) }
    void finalizedBy(Object... o) { finalizers.addAll(o) }
    void notCompatibleWithConfigurationCache(String reason) {}
    Object configure(Closure c) { c(this); this }
}
// An included build: Gradle runs the task of its that a task of the root depends on.
class IncludedBuild {
    String name; File projectDir
    Object task(String path) { 'task ' + path + ' of the included build ' + name }
}
// The GradleBuild task before 6.0: its nested build has no name.
class GradleBuild4 { File dir; List tasks; StartParameter startParameter = new StartParameter() }
// From 6.0 a nested build is named after its directory unless setBuildName names it, and Gradle
// refuses 'buildSrc' and a name that a project or build of the root has (DisallowBuildSrcAsName).
class GradleBuild6 extends GradleBuild4 {
    String buildName
    String refusal(Set taken) {
        String name = buildName ?: dir.name
        return name == 'buildSrc' || taken.contains(name) ? 'build name ' + name + ' cannot be used' : null
    }
}
// types: the class that stands in for a task type the script names (GradleBuild).
class Tasks {
    Map byName = [:]; List each = []; Map types = [:]
    Object register(String name, Action configure) {
        Task t = new Task(name: name)
        byName[name] = t
        each.each { it.execute(t) }
        configure.execute(t)
        return t
    }
    Object register(String name, Class type, Action configure) {
        def t = (types[type] ?: type).newInstance()
        byName[name] = t
        configure.execute(t)
        return t
    }
    void configureEach(Action a) { each.add(a); new ArrayList(byName.values()).each { a.execute(it) } }
}
class Dependencies {
    List added = []
    Object gradleApi() { 'gradleApi()' }
    Object localGroovy() { 'localGroovy()' }
    void add(String configuration, Object dependency) { added.add(configuration + ' ' + dependency) }
}
class Project {
    boolean executing; String name; String path; File projectDir; File buildFile; List configurations
    String group = 'org.example'; String version = '1.0'
    String getGroup() { guard(); group }
    String getVersion() { guard(); version }
    Gradle gradle; Project rootProject; Tasks tasks = new Tasks(); List applied = []; List children = []
    Dependencies dependencies = new Dependencies()
    Dependencies getDependencies() { guard(); dependencies }
    void guard() { if (executing) { throw new IllegalStateException('Task.project at execution time') } }
    String getName() { guard(); name }
    String getPath() { guard(); path }
    File getProjectDir() { guard(); projectDir }
    File getBuildFile() { guard(); buildFile }
    List getConfigurations() { guard(); configurations }
    Gradle getGradle() { guard(); gradle }
    Project getRootProject() { guard(); rootProject ?: this }
    Set getAllprojects() { guard(); ([this] + children) as LinkedHashSet }
    Set getSubprojects() { guard(); children as LinkedHashSet }
    Tasks getTasks() { guard(); tasks }
    void apply(Map how) { guard(); applied.add(how.plugin) }
}
''')

// Runs the script in a build of stand-ins (one project, or with how.sub a root and its project
// 'lib'), registers each project's task (and a compileJava task of the root after it, as a
// plugin would), and runs the graph tasks as Gradle would, with the projects throwing: those
// compileJava needs, then the root's if not among them. With how.systemProps, the JVM has the
// system properties a repository's systemProp.kelo.* would give it. Returns the report, whether
// the root's document was written, what was thrown, the project and its tasks.
Map runBuild(File initScript, CompilerConfiguration compiler, GroovyClassLoader loader, Map how) {
    File top = File.createTempDir()
    File elsewhere = new File(top, 'elsewhere.report')
    Map systemProps = ['kelo.buildReport': elsewhere.path, 'kelo.excludeConfigurations': '.*',
                       'kelo.scanRoot': '/nowhere']
    try {
        File dir = how.buildSrc ? new File(top, 'buildSrc') : top
        dir.mkdirs()
        File report = new File(top, 'run.report')
        def gradle = loader.loadClass('standin.Gradle').newInstance(
                [parent: how.parent, gradleVersion: how.version])
        if (how.setup) {
            how.setup(top, gradle, loader)
        }
        gradle.startParameter.systemPropertiesArgs.putAll(
                ['kelo.scanRoot': top.path, 'kelo.buildSrcOf': top.path,
                 'kelo.documentName': 'kelo-dep-graph.json'] + how.props.call(report))
        gradle.startParameter.currentDir = dir
        if (how.systemProps) {
            systemProps.each { System.setProperty(it.key, it.value) }
        }
        def project = loader.loadClass('standin.Project').newInstance(
                [name: dir.name, path: ':', projectDir: dir, buildFile: new File(dir, 'build.gradle'),
                 configurations: how.configs(), gradle: gradle])
        List projects = [project]
        if (how.sub) {
            File libDir = new File(dir, 'lib')
            libDir.mkdirs()
            def lib = loader.loadClass('standin.Project').newInstance(
                    [name: 'lib', path: ':lib', projectDir: libDir, buildFile: new File(libDir, 'build.gradle'),
                     configurations: how.configs(), gradle: gradle, rootProject: project])
            project.children.add(lib)
            projects.add(lib)
        }
        gradle.rootProject = project
        Class nestedBuild = loader.loadClass('standin.' + (how.gradleBuild ?: 'GradleBuild4'))
        projects.each { it.tasks.types[loader.loadClass('org.gradle.api.tasks.GradleBuild')] = nestedBuild }
        String printed = printedBy {
            scriptClasses(initScript, compiler, loader) { plugin -> plugin.newInstance().apply(gradle) }
            gradle.loaded.each { it(gradle) }
            projects.each { p -> gradle.before.each { it(p) } }
            projects.each { p -> gradle.all.each { it(p) } }
            projects.each { p ->
                def failure = p == project ? how.configureFailure : null
                gradle.after.each { it(p, how.configureFailureAlone ? failure : [failure: failure]) }
            }
        }
        def compile = project.tasks.register('compileJava', { t -> }.asType(loader.loadClass('org.gradle.api.Action')))
        def graphTask = project.tasks.byName['keloGradleDepGraph']
        // The tasks compileJava needs, dependencies first; a dependency by path names a project's task.
        List needed = []
        Closure visit
        visit = { task ->
            for (dep in task.deps) {
                if (dep instanceof String) {
                    int colon = dep.lastIndexOf(':')
                    def owner = projects.find { it.@path == (colon == 0 ? ':' : dep.substring(0, colon)) }
                    dep = owner.tasks.byName[dep.substring(colon + 1)]
                }
                if (!needed.contains(dep)) {
                    visit(dep)
                }
            }
            needed.add(task)
        }
        visit(compile)
        List graphTasks = needed.findAll { it.name == 'keloGradleDepGraph' }
        if (!graphTasks.contains(graphTask)) {
            graphTasks.add(graphTask)
        }
        // Gradle readies the task graph before anything runs: what the script takes then is taken
        // while the project may still be used.
        gradle.taskGraph.ready.each { it(null) }
        projects.each { it.executing = true }
        String thrown = null
        printed += printedBy {
            try {
                graphTasks.each { t -> t.actions.each { it() } }
            } catch (Exception e) {
                thrown = e.toString()
            }
        }
        projects.each { it.executing = false }
        String reported = report.exists() ?
                report.getText('UTF-8').replace(top.canonicalPath, '<top>') : ''
        return [reported: reported, doc: new File(dir, 'kelo-dep-graph.json').exists(),
                thrown: thrown, applied: project.applied + project.dependencies.added,
                compileDeps: compile.deps, elsewhere: elsewhere.exists(),
                tasks: project.tasks.byName, top: top.canonicalPath,
                graphTask: graphTask, printed: printed]
    } finally {
        systemProps.keySet().each { System.clearProperty(it) }
        top.deleteDir()
    }
}

Closure buildRun = { File report -> ['kelo.buildReport': report.path] }
// A list file of nested build directories beside the report, as the agent writes it.
String nestedList(File report, List dirs) {
    File list = new File(report.parentFile, 'nested.list')
    list.bytes = dirs.collect { new File(report.parentFile, it).path + '\u0000' }.join('').getBytes('UTF-8')
    return list.path
}
// The facts the SBOM learns of a healthy buildSrc, taken before its task runs and written by it.
String buildSrcFacts =
        'gradle-project\t<top>/buildSrc\t{"key":":p@unspecified","path":":","group":"org.example",' +
        '"name":"buildSrc","version":"1.0","buildFile":"build.gradle","dir":"<top>/buildSrc"}\n' +
        'module\t<top>/buildSrc\t{"key":"org.example:impl@2.0","configurations":' +
        '["compileClasspath"],"files":[],"licenses":[],"requested":[],"artifacts":[]}\n' +
        'module\t<top>/buildSrc\t{"key":"org.example:api@1.0","configurations":' +
        '["compileClasspath"],"files":[],"licenses":[],"requested":[],"artifacts":[]}\n'
Closure fileRun = { File report -> ['kelo.report': report.path] }
Closure broken = { -> [conflicting('Configuration8', [stored: conflictFailure()])] }
// A name, how the build is made (Gradle version, nested or not, buildSrc or the root, the run's
// properties, the configurations), and what must come of it.
for (List row in [
        // 8.x applies -I to buildSrc's build: it reports, graphs before compiling, never throws.
        ['8.x: buildSrc reached by -I graphs before it compiles',
         [version: '8.5', parent: new Object(), buildSrc: true, props: buildRun,
          configs: { -> [healthy('Configuration8')] }],
         [reported: 'charset\tUTF-8\nbuild\t<top>/buildSrc\nproject\t<top>/buildSrc\n' + buildSrcFacts +
                 'graphed\t<top>/buildSrc\n',
          doc: true, thrown: null, applied: [], wired: true]],
        ['8.x: a buildSrc that fails to resolve is reported, not thrown',
         [version: '8.5', parent: new Object(), buildSrc: true, props: buildRun, configs: broken],
         [reported: 'charset\tUTF-8\nbuild\t<top>/buildSrc\nproject\t<top>/buildSrc\nfailed\t<top>/buildSrc\t' +
                 'Could not resolve all dependencies for configuration \':runtimeClasspath\'. > ' +
                 'Conflict found for module \'org.example:api\': 1.0 and 1.1\n',
          doc: false, thrown: null, applied: [], wired: true]],
        // The root build's own projects fail as they always did.
        ['8.x: the root build\'s failure is the task\'s',
         [version: '8.5', parent: null, buildSrc: false, props: buildRun, configs: broken],
         [doc: false, thrown: 'java.lang.RuntimeException', applied: [], wired: false]],
        // A buildSrc run on its own is an ordinary build to Gradle: it gets buildSrc's defaults.
        ['a buildSrc run on its own gets Gradle\'s buildSrc defaults',
         [version: '4.4.1', parent: null, buildSrc: true, props: fileRun,
          configs: { -> [healthy('Configuration4')] }],
         [reported: buildSrcFacts, doc: true, thrown: null, wired: false,
          applied: ['groovy', 'compile gradleApi()', 'compile localGroovy()']]],
        ['a buildSrc run on its own on 8.x',
         [version: '8.5', parent: null, buildSrc: true, props: fileRun,
          configs: { -> [healthy('Configuration8')] }],
         [reported: buildSrcFacts, doc: true, thrown: null, wired: false,
          applied: ['java-library', 'groovy', 'implementation gradleApi()', 'implementation localGroovy()']]],
        // Another nested build (an included build) sees the script but does not act.
        ['8.x: a nested build that is not the run\'s',
         [version: '8.5', parent: new Object(), buildSrc: false, props: buildRun,
          configs: { -> [healthy('Configuration8')] }],
         [reported: '', doc: false, thrown: null, applied: [], wired: false]],
        // A nested build the agent gives the run acts as the run's own build does.
        ['8.x: a nested build of the run\'s acts',
         [version: '8.5', parent: [rootProject: [allprojects: []]], buildSrc: false,
          props: { File report -> buildRun(report) + ['kelo.nestedBuildsFile': nestedList(report, ['.'])] },
          configs: { -> [healthy('Configuration8')] }],
         [doc: true, thrown: null, applied: [], wired: false,
          verify: { got -> got.reported.contains('graphed\t<top>\n') ? null : got.reported }]],
        // A nested build of the run that fails to configure reports its own cause; the run's
        // own build, whose failure Gradle reports, does not.
        ['a nested build of the run\'s that fails to configure',
         [version: '8.5', parent: [rootProject: [allprojects: []]], buildSrc: false,
          props: { File report -> buildRun(report) + ['kelo.nestedBuildsFile': nestedList(report, ['.'])] },
          configureFailure: new RuntimeException('A problem occurred configuring root project \'n\'.',
                  new RuntimeException('No cached version of x:y:1 available for offline mode.')),
          configs: { -> [healthy('Configuration8')] }],
         [doc: true, thrown: null, applied: [], wired: false,
          verify: { got -> got.reported.contains('build-failed\t<top>\tA problem occurred configuring ' +
                  'root project \'n\'. > No cached version of x:y:1 available for offline mode.\n') ?
                  null : got.reported }]],
        ['a nested build that fails to configure, the failure as the second parameter',
         [version: '9.1.0', parent: [rootProject: [allprojects: []]], buildSrc: false,
          props: { File report -> buildRun(report) + ['kelo.nestedBuildsFile': nestedList(report, ['.'])] },
          configureFailureAlone: true,
          configureFailure: new RuntimeException('A problem occurred configuring root project \'n\'.'),
          configs: { -> [healthy('Configuration8')] }],
         [doc: true, thrown: null, applied: [], wired: false,
          verify: { got -> got.reported.contains('build-failed\t<top>\tA problem occurred configuring ' +
                  'root project \'n\'.\n') ? null : got.reported }]],
        ['the run\'s own build that fails to configure',
         [version: '8.5', parent: null, buildSrc: false, props: buildRun,
          configureFailure: new RuntimeException('A problem occurred configuring root project'),
          configs: { -> [healthy('Configuration8')] }],
         [doc: true, thrown: null, applied: [], wired: false,
          verify: { got -> got.reported.contains('build-failed') ? got.reported : null }]],
        // Gradle 6.0 to 7.x: the nested build of buildSrc is refused under the name 'buildSrc',
        // its directory's, and under a name that a build of the root has; 4.x names none.
        ['6.x: the nested build of buildSrc gets a name Gradle accepts',
         [version: '6.9', parent: null, buildSrc: false, props: buildRun, gradleBuild: 'GradleBuild6',
          setup: { top, gradle, l -> new File(top, 'buildSrc').mkdirs() },
          configs: { -> [healthy('Configuration6')] }],
         [doc: true, thrown: null, applied: [], wired: false,
          verify: { got -> got.tasks.keloBuildSrcGraph.refusal([new File(got.top).name] as Set) }]],
        ['7.x: a name a build of the root has is not taken',
         [version: '7.6', parent: null, buildSrc: false, props: buildRun, gradleBuild: 'GradleBuild6',
          setup: { top, gradle, l ->
              new File(top, 'buildSrc').mkdirs()
              gradle.includedBuilds.add(l.loadClass('standin.IncludedBuild').newInstance(
                      [name: 'kelo-keloBuildSrcGraph', projectDir: new File(top, 'other')]))
          },
          configs: { -> [healthy('Configuration6')] }],
         [doc: true, thrown: null, applied: [], wired: false,
          verify: { got -> got.tasks.keloBuildSrcGraph.refusal(['kelo-keloBuildSrcGraph'] as Set) }]],
        ['4.x: the nested build of buildSrc has no name to give',
         [version: '4.4.1', parent: null, buildSrc: false, props: buildRun,
          setup: { top, gradle, l -> new File(top, 'buildSrc').mkdirs() },
          configs: { -> [healthy('Configuration4')] }],
         [doc: true, thrown: null, applied: [], wired: false,
          verify: { got -> got.tasks.keloBuildSrcGraph.dir.name == 'buildSrc' ? null : 'no buildSrc run' }]],
        // The root build's run graphs an included build by its task, a build of its own as a
        // nested build after the root's task, and names an included build outside the
        // repository, which it leaves alone.
        ['a root build with nested and included builds',
         [version: '4.4.1', parent: null, buildSrc: false,
          props: { File report -> buildRun(report) + ['kelo.nestedBuildsFile': nestedList(report, ['lib', 'samples/x'])] },
          setup: { top, gradle, l ->
              new File(top, 'lib').mkdirs()
              new File(top, 'samples/x').mkdirs()
              for (Map b in [[name: 'lib', projectDir: new File(top, 'lib')],
                             [name: 'ext', projectDir: new File(top.parentFile, 'ext')]]) {
                  gradle.includedBuilds.add(l.loadClass('standin.IncludedBuild').newInstance(b))
              }
          },
          configs: { -> [healthy('Configuration4')] }],
         [doc: true, thrown: null, applied: [], wired: false,
          verify: { got ->
              List wrong = []
              if (got.graphTask.deps != ['task :keloGradleDepGraph of the included build lib']) {
                  wrong.add('depends on ' + got.graphTask.deps)
              }
              if (got.graphTask.finalizers != ['keloNestedBuild1'] ||
                      got.tasks.keloNestedBuild1?.dir?.canonicalPath != got.top + '/samples/x') {
                  wrong.add('nested builds ' + got.tasks.keySet() + ' ' + got.graphTask.finalizers)
              }
              if (!got.printed.contains('Not graphed: included build ext at ' +
                      new File(new File(got.top).parentFile, 'ext').canonicalPath + ' lies outside the repository\n')) {
                  wrong.add('printed ' + got.printed)
              }
              return wrong ? wrong.join('; ') : null
          }]],
        // 8.x and 9.x run only the tasks of buildSrc's root classpath, which here does not reach
        // the project lib that buildSrc's settings include: lib acts all the same.
        ['8.x: every project of a buildSrc with settings of its own acts',
         [version: '8.5', parent: new Object(), buildSrc: true, sub: true, props: buildRun,
          configs: { -> [healthy('Configuration8')] }],
         [reportedLines: ['project\t<top>/buildSrc', 'project\t<top>/buildSrc/lib',
                          'graphed\t<top>/buildSrc/lib', 'graphed\t<top>/buildSrc'],
          doc: true, thrown: null, applied: [], wired: true]],
        ['9.x: every project of a buildSrc with settings of its own acts',
         [version: '9.1.0', parent: new Object(), buildSrc: true, sub: true, props: buildRun,
          configs: { -> [healthy('Configuration8')] }],
         [reportedLines: ['graphed\t<top>/buildSrc/lib', 'graphed\t<top>/buildSrc'],
          doc: true, thrown: null, applied: [], wired: true]],
        // The script's settings come from the command line alone: system properties that a
        // repository's gradle.properties sets (systemProp.kelo.buildReport, an exclusion of every
        // configuration, another scan root) neither switch the run to build mode nor change it.
        ['a repository\'s systemProp.kelo.* steers nothing',
         [version: '8.5', parent: null, buildSrc: false, systemProps: true, props: fileRun,
          configs: { -> [healthy('Configuration8')] }],
         [doc: true, thrown: null, applied: [], wired: false, elsewhere: false]]]) {
    String name = row[0]
    Map want = row[2]
    Map got
    try {
        got = runBuild(initScript, compiler, loader, row[1])
    } catch (Exception e) {
        check(false, name + ': ' + e)
        continue
    }
    if (want.containsKey('reported')) {
        check(got.reported == want.reported, name + ': reported ' + got.reported)
    }
    for (String line in (want.reportedLines ?: [])) {
        check(got.reported.readLines().contains(line), name + ': no ' + line + ' in ' + got.reported)
    }
    if (want.containsKey('elsewhere')) {
        check(got.elsewhere == want.elsewhere, name + ': wrote the report a system property names')
    }
    check(got.doc == want.doc, name + ': document written: ' + got.doc + ' (' + got.thrown + ')')
    check(want.thrown == null ? got.thrown == null : ('' + got.thrown).startsWith(want.thrown),
            name + ': thrown ' + got.thrown)
    check(got.applied == want.applied, name + ': applied ' + got.applied)
    check(got.compileDeps.contains(got.graphTask) == want.wired, name + ': compileJava depends on ' + got.compileDeps)
    check(!('' + got.thrown).contains('Task.project'), name + ': the action touched the project')
    if (want.verify) {
        String wrong = want.verify(got)
        check(wrong == null, name + ': ' + wrong)
    }
}

// File dependencies (files(), fileTree()) as each line gives them, with collections of paths that
// read the disk as Gradle's do; any other part of a collection (a configuration, a provider) is
// noted as listed, which would have Gradle resolve or build it.
loader.parseClass('''package standin
import org.gradle.api.artifacts.FileCollectionDependency
import org.gradle.api.file.*
class Location { File asFile }  // Directory, RegularFile
class Named { String text; String toString() { text } }
class Poison implements org.gradle.api.provider.Provider { String toString() { 'provider(?)' } }
class Files implements ConfigurableFileCollection {
    File base; List from = []
    Set getFrom() { new LinkedHashSet(from) }
    Set getFiles() {
        Set out = new LinkedHashSet()
        for (s in from) {
            if (s instanceof String) { out.add(new File(base, s)) }
            else if (s instanceof Location) { out.add(s.asFile) }
            else if (s instanceof Files || s instanceof Tree) { out.addAll(s.files) }
            else { Warnings.printed.add('listed ' + s) }
        }
        return out
    }
}
class Tree implements ConfigurableFileTree {
    File dir
    Set getFiles() { (dir.listFiles() ?: []).findAll { it.name.endsWith('.jar') } as Set }
}
// 4.x to 8.x: getFiles() (3.3 on) beside resolve(), which 8.x deprecates.
class FileDependency8 implements FileCollectionDependency {
    Object files; Object targetComponentId
    Set resolve() { Warnings.printed.add('resolve()'); files.files }
}
// 9.x: a FileCollectionDependency is no SelfResolvingDependency: getFiles() only.
class FileDependency9 implements FileCollectionDependency { Object files; Object targetComponentId }
// Before 3.3: resolve() only.
class FileDependencyOld implements FileCollectionDependency {
    Set resolve() { Warnings.printed.add('resolve()'); [] as Set }
}
class BrokenFiles implements FileCollectionDependency { Object getFiles() { throw new RuntimeException('disk gone') } }
''')

// Each line lists the regular files of the graphed configurations' file dependencies once, with
// the configurations that declare them, and nothing else: no directory, no Gradle API jars, no
// collection that would resolve a configuration or read a provider, never through resolve(); a
// collection that cannot be listed is printed once and the graph stands.
for (List row in [['4.x', 'Configuration4', 'FileDependency8', '4.4.1'],
                  ['8.x', 'Configuration8', 'FileDependency8', '8.5'],
                  ['9.x', 'Configuration8', 'FileDependency9', '9.1.0']]) {
    String name = row[0] + ': file dependencies'
    File libs = File.createTempDir().canonicalFile
    try {
        new File(libs, 'classes').mkdirs()
        new File(libs, 'tree').mkdirs()
        for (String f in ['a.jar', 'b.aar', 'tree/c.jar', 'tree/d.jar', 'tree/notes.txt']) {
            new File(libs, f).text = f
        }
        Closure files = { List from -> make('Files', [base: libs, from: from]) }
        Closure dep = { Map how -> make(row[2], how) }
        def declared = dep(files: files(['a.jar', 'classes', 'missing.jar',
                                         files([make('Location', [asFile: new File(libs, 'b.aar')])])]))
        def tree = dep(files: make('Tree', [dir: new File(libs, 'tree')]))
        def gradleApi = dep(files: files([make('Named', [text: 'the Gradle API jars'])]),
                            targetComponentId: 'Gradle API')
        def bundled = dep(files: files([make('Named', [text: 'configuration \':bundled\''])]))
        def provided = dep(files: files(['a.jar', make('Poison', [:])]))
        def compile = healthy(row[1])
        compile.allDependencies = [declared, gradleApi, bundled, provided, make('FileDependencyOld', [:])]
        def runtime = healthy(row[1])
        runtime.name = 'runtimeClasspath'
        runtime.allDependencies = [declared, tree, bundled, make('BrokenFiles', [:])]
        Map r = run(initScript, compiler, loader, row[3], [compile, runtime])
        check(r.doc == healthyDoc, name + ': document ' + r.doc + ' (' + r.thrown + ')')
        check(r.warned.isEmpty(), name + ': resolved or built ' + r.warned)
        List lines = r.reported.replace(libs.path, '<libs>').readLines().findAll { it.startsWith('file\t') }
        List want = ['file\t<dir>\t{"path":"<libs>/a.jar","configurations":["compileClasspath","runtimeClasspath"]}',
                     'file\t<dir>\t{"path":"<libs>/b.aar","configurations":["compileClasspath","runtimeClasspath"]}',
                     'file\t<dir>\t{"path":"<libs>/tree/c.jar","configurations":["runtimeClasspath"]}',
                     'file\t<dir>\t{"path":"<libs>/tree/d.jar","configurations":["runtimeClasspath"]}']
        check(lines.sort() == want, name + ': reported\n' + lines.join('\n'))
        for (String text in ['its files come from configuration \':bundled\'', 'its files come from provider(?)',
                             'its files come from a dependency without getFiles()',
                             'Could not list a file dependency of configuration \'runtimeClasspath\': disk gone']) {
            check(r.printed.count(text) == 1, name + ': not printed once: ' + text + ' in:\n' + r.printed)
        }
        check(!r.printed.contains('Gradle API'), name + ': looked at the Gradle API jars:\n' + r.printed)
    } finally {
        libs.deleteDir()
    }
}

// The facts beside the graph: the project itself and the project it depends on as projects, a
// module with the configurations that reach it, its files and its POM's licences (as ASCII JSON);
// a POM with a DTD is not read.
{ ->
    def r = root()
    def lib = make('Component', [id: id('project :lib'),
                                 moduleVersion: [group: 'org.example', name: 'lib', version: '3.0']])
    def a = component('org.example', 'a', '1.0')
    def junit = component('junit', 'junit', '4.12')
    link(r, lib)
    link(lib, a)
    def tr = root()
    link(tr, a)
    link(tr, junit)
    File poms = File.createTempDir()
    File aPom = new File(poms, 'a.pom')
    aPom.setText('<project><licenses><license><name> Licence \u00e9 </name>' +
            '<url>https://example.org/l</url></license></licenses></project>', 'UTF-8')
    File junitPom = new File(poms, 'junit.pom')
    junitPom.text = '<!DOCTYPE project [<!ENTITY x SYSTEM "file:///etc/passwd">]><project>&x;</project>'
    Map r1 = run(initScript, compiler, loader, '8.5',
            [make('Configuration8', [name: 'runtimeClasspath', root: r]),
             make('Configuration8', [name: 'testRuntimeClasspath', root: tr])],
            lookups([(a.id): '/cache/a-1.0.jar'], [(a.id): aPom, (junit.id): junitPom]),
            ['kelo.artifactFiles': 'true'])
    poms.deleteDir()
    List lines = r1.reported.readLines()
    for (String line in [
            'gradle-project\t<dir>\t{"key":":p@unspecified","path":":","group":"org.example","name":"p",' +
            '"version":"3.0","buildFile":"build.gradle","dir":"<dir>"}',
            'gradle-project\t<dir>\t{"key":"org.example:lib@3.0","path":":lib","group":"org.example",' +
            '"name":"lib","version":"3.0","dir":"/repo/lib"}',
            'module\t<dir>\t{"key":"org.example:a@1.0","configurations":["runtimeClasspath",' +
            '"testRuntimeClasspath"],"files":["/cache/a-1.0.jar"],"licenses":[{"name":"Licence \\\\u00e9",' +
            '"url":"https://example.org/l"}],"requested":[],"artifacts":[{"file":"/cache/a-1.0.jar",' +
            '"classifier":"","extension":""}]}',
            'module\t<dir>\t{"key":"junit:junit@4.12","configurations":["testRuntimeClasspath"],' +
            '"files":[],"licenses":[],"requested":[],"artifacts":[]}']) {
        check(lines.contains(line), 'facts: missing ' + line + ' in:\n' + r1.reported)
    }
    check(lines.size() == 4, 'facts: ' + lines.size() + ' lines:\n' + r1.reported)
    check(r1.printed.contains('Could not read the licences of junit:junit:4.12'), 'facts: ' + r1.printed)
    // Without the setting, no file is listed.
    Map r2 = run(initScript, compiler, loader, '8.5', [make('Configuration8', [name: 'runtimeClasspath', root: tr])],
            lookups([(a.id): '/cache/a-1.0.jar']))
    check(!r2.reported.contains('a-1.0.jar'), 'facts: files listed without the setting:\n' + r2.reported)
}()

// Licences through the POM chain, as Maven's effective POM inherits them: a POM without
// <licenses> takes its parent's, up to five parents up, and the module says which parent gave
// them; a module's own licences end the walk; a parent that cannot be found, whose coordinates
// need its build's properties, or that names itself gives none. Each POM is looked up once per
// run, across projects.
Closure parentLicences = { ->
    File dir = File.createTempDir()
    Closure pom = { String name, String parent, String licenses = '' ->
        File f = new File(dir, name + '.pom')
        List parts = parent == null ? null : parent.split(':') as List
        f.text = '<project>' + (parent == null ? '' : '<parent><groupId>' + parts[0] +
                '</groupId><artifactId> ' + parts[1] + ' </artifactId><version>' + parts[2] +
                '</version></parent>') + licenses + '</project>'
        return f
    }
    String mit = '<licenses><license><name>MIT License</name></license></licenses>'
    def r = root()
    Map modules = [:]
    for (String m in ['inherits', 'own', 'deep', 'lost', 'property', 'loop']) {
        modules[m] = component('org.example', m, '1.0')
        link(r, modules[m])
    }
    Map poms = [(modules.inherits.id): pom('inherits', 'org.example:mid:2'),
                (modules.own.id): pom('own', 'org.example:top:3',
                        '<licenses><license><name>Own</name><url>https://example.org/own</url></license></licenses>'),
                (modules.deep.id): pom('deep', 'org.example:p1:1'),
                (modules.lost.id): pom('lost', 'org.example:gone:1'),
                (modules.property.id): pom('property', 'org.example:top:${revision}'),
                (modules.loop.id): pom('loop', 'org.example:loop:9')]
    Map parents = ['org.example:mid:2': pom('mid', 'org.example:top:3'),
                   'org.example:top:3': pom('top', null, mit),
                   'org.example:loop:9': pom('loop9', 'org.example:loop:9')]
    // deep's licence sits six parents up, one beyond the walk.
    for (int i = 1; i <= 6; i++) {
        parents['org.example:p' + i + ':1'] = pom('p' + i, i < 6 ? 'org.example:p' + (i + 1) + ':1' : null,
                i == 6 ? mit : '')
    }
    Map cache = [:]
    List asked = []
    List configs = [make('Configuration8', [name: 'runtimeClasspath', root: r])]
    Map first = run(initScript, compiler, loader, '8.5', configs, lookups([:], poms, parents, cache, asked))
    // A second project of the run asks for no POM again.
    Map second = run(initScript, compiler, loader, '4.4.1', configs, lookups([:], poms, parents, cache, asked))
    dir.deleteDir()
    for (Map r1 in [first, second]) {
        List lines = r1.reported.readLines()
        for (String line in [
                '{"key":"org.example:inherits@1.0","configurations":["runtimeClasspath"],"files":[],' +
                '"licenses":[{"name":"MIT License","url":""}],"licenseFrom":"org.example:top:3"}',
                '{"key":"org.example:own@1.0","configurations":["runtimeClasspath"],"files":[],' +
                '"licenses":[{"name":"Own","url":"https://example.org/own"}]}',
                '{"key":"org.example:deep@1.0","configurations":["runtimeClasspath"],"files":[],"licenses":[]}',
                '{"key":"org.example:lost@1.0","configurations":["runtimeClasspath"],"files":[],"licenses":[]}',
                '{"key":"org.example:property@1.0","configurations":["runtimeClasspath"],"files":[],"licenses":[]}',
                '{"key":"org.example:loop@1.0","configurations":["runtimeClasspath"],"files":[],"licenses":[]}']) {
            // The stand-in's components are no repository modules: nothing selected, no artifacts.
            line = line[0..-2] + ',"requested":[],"artifacts":[]}'
            check(lines.contains('module\t<dir>\t' + line), 'parent licences: missing ' + line + ' in:\n' + r1.reported)
        }
        check(r1.printed.isEmpty() || !r1.printed.contains('Could not'), 'parent licences: ' + r1.printed)
    }
    List once = new ArrayList(new LinkedHashSet(asked))
    check(asked == once, 'parent licences: a POM looked up twice: ' + asked)
    check(once.toSet() == ((modules.values().collect { '' + it.id }) +
            ['org.example:mid:2', 'org.example:top:3', 'org.example:gone:1', 'org.example:loop:9'] +
            (1..5).collect { 'org.example:p' + it + ':1' }).toSet(), 'parent licences: looked up ' + asked)
}
parentLicences()

// The script's JSON against the agent's own writer (src/base/json_writer.cc) for the same text:
// each row's want is the C++ writer's output, as UTF-8 bytes. Backspace and form feed are the
// one difference: the agent writes JSON's short forms, the script four-digit escapes (both read
// alike, and the graph documents keep the script's bytes); those rows give the script's bytes too.
Class json = scriptClasses(initScript, compiler, loader).KeloJson
for (List row in [
        ['plain', 'org.example:lib@1.0', '"org.example:lib@1.0"'],
        ['quote and backslash', 'a"b\\c', '"a\\"b\\\\c"'],
        ['line feed, carriage return, tab', 'a\nb\rc\td', '"a\\nb\\rc\\td"'],
        ['markup', '</script><!--&', '"\\u003c/script\\u003e\\u003c!--\\u0026"'],
        ['line and paragraph separators', 'a\u2028b\u2029c', '"a\\u2028b\\u2029c"'],
        ['other control characters', 'a\u0000\u0001\u001b\u001f', '"a\\u0000\\u0001\\u001b\\u001f"'],
        ['backspace and form feed', '\b\f', '"\\b\\f"', '"\\u0008\\u000c"'],
        ['DEL and beyond ASCII, as they are', '\u007f\u00e9\u20ac', '"\u007f\u00e9\u20ac"'],
        ['beyond the BMP, as its four UTF-8 bytes', 'x\ud83d\ude00', '"x\ud83d\ude00"']]) {
    String want = row.size() > 3 ? row[3] : row[2]
    byte[] got = json.compact(row[1]).getBytes('UTF-8')
    check(Arrays.equals(got, want.getBytes('UTF-8')),
            'JSON of ' + row[0] + ': ' + new String(got, 'UTF-8') + ' instead of ' + want)
}
// Members in insertion order, lists in order, booleans bare, anything else as its text.
String structure = json.compact(['b<': [1, true, null], a: [:], c: []])
check(structure == '{"b\\u003c":["1",true,"null"],"a":{},"c":[]}', 'JSON structure: ' + structure)
// The report's JSON is ASCII: beyond it, each UTF-16 unit as JSON's escape.
String ascii = json.ascii([name: 'caf\u00e9 \u20ac\ud83d\ude00\u007f<'])
check(ascii == '{"name":"caf\\u00e9 \\u20ac\\ud83d\\ude00\\u007f\\u003c"}', 'ASCII JSON: ' + ascii)

// The report: one line per fact, the kind and then each field with backslash, tab, line feed and
// carriage return escaped by a backslash, separated by tabs; src/gradle/build_report.cc undoes
// the escapes. A directory or message of the repository's may hold any of them.
Class reports = scriptClasses(initScript, compiler, loader).KeloReport
String hostile = '/r/a\tb\nc\\d\re'
String escaped = '/r/a\\tb\\nc\\\\d\\re'
for (List row in [
        ['charset', ['UTF-8'], 'charset\tUTF-8\n'],
        ['build', [hostile], 'build\t' + escaped + '\n'],
        ['project', [hostile], 'project\t' + escaped + '\n'],
        ['alone', ['/r/n', 'its directory is a project of\tthe build'],
         'alone\t/r/n\tits directory is a project of\\tthe build\n'],
        ['build-failed', ['/r/n', 'A problem\noccurred'], 'build-failed\t/r/n\tA problem\\noccurred\n'],
        ['graphed', [hostile], 'graphed\t' + escaped + '\n'],
        ['empty', ['/r'], 'empty\t/r\n'],
        ['failed', [hostile, 'Could not resolve\r\n> x'], 'failed\t' + escaped + '\tCould not resolve\\r\\n> x\n'],
        // An empty field stays a field: a configuration that failed as a whole has no selector.
        ['unresolved', ['/r', 'compileClasspath', '', 'Conflict'], 'unresolved\t/r\tcompileClasspath\t\tConflict\n'],
        ['unresolved', ['/r', 'runtimeClasspath', 'a:b:1', 'Could not find a:b:1.\nRequired by:\n    project :'],
         'unresolved\t/r\truntimeClasspath\ta:b:1\tCould not find a:b:1.\\nRequired by:\\n    project :\n'],
        // Facts: JSON escapes the value first, then the report escapes the JSON's backslashes.
        ['gradle-project', ['/r', json.ascii([key: ':p@1', dir: hostile])],
         'gradle-project\t/r\t{"key":":p@1","dir":"/r/a\\\\tb\\\\nc\\\\\\\\d\\\\re"}\n'],
        ['module', ['/r', json.ascii([key: 'g:m@1', licenses: [[name: 'A\u00e9', url: '']]])],
         'module\t/r\t{"key":"g:m@1","licenses":[{"name":"A\\\\u00e9","url":""}]}\n'],
        ['file', ['/r', json.ascii([path: '/r/libs/a\tb.jar', configurations: ['compile']])],
         'file\t/r\t{"path":"/r/libs/a\\\\tb.jar","configurations":["compile"]}\n']]) {
    String got = reports.line(row[0], row[1])
    check(got == row[2], 'report line ' + row[0] + ': ' + got.inspect() + ' instead of ' + row[2].inspect())
}
// The report file is appended to, never written through a link a repository put in its place.
Closure reportTo = { File dir ->
    File report = new File(dir, 'run.report')
    def writer = reports.newInstance(report.path)
    writer.append(reports.line('graphed', ['/r']))
    writer.append(reports.line('empty', ['/r/lib']))
    check(report.getText('UTF-8') == 'graphed\t/r\nempty\t/r/lib\n', 'report: ' + report.getText('UTF-8'))
    File target = new File(dir, 'elsewhere')
    target.text = 'kept'
    File planted = new File(dir, 'link.report')
    java.nio.file.Files.createSymbolicLink(planted.toPath(), target.toPath())
    String thrown = null
    try {
        reports.newInstance(planted.path).append(reports.line('graphed', ['/r']))
    } catch (Exception e) {
        thrown = e.message
    }
    check(thrown == 'refusing to write through a symbolic link: ' + planted.path && target.text == 'kept',
            'report through a link: ' + thrown + ', target holds ' + target.text)
}
File reportDir = File.createTempDir()
try {
    reportTo(reportDir)
} finally {
    reportDir.deleteDir()
}

// Projects without a build file are left out by KELO_EXCLUDE_PATHS as the agent leaves out
// build files, with fnmatch(3) without flags; each row's answer is the C library's.
Class globs = scriptClasses(initScript, compiler, loader).KeloGlob
for (List row in [
        ['legacy/*', 'legacy/sub/build.gradle', true],
        ['legacy/*', 'legacy2/build.gradle', false],
        ['*/src/test/resources/*', 'm1/src/test/resources/fixture/build.gradle', true],
        ['*/src/test/resources/*', 'src/test/resources/x/build.gradle', false],
        ['?/build.gradle', 'a/build.gradle', true],
        ['?/build.gradle', 'ab/build.gradle', false],
        ['[ab]*/build.gradle', 'b2/build.gradle', true],
        ['[!ab]*', 'c/build.gradle', true],
        ['[!ab]*', 'a/build.gradle', false],
        ['[^a]x', 'bx', true],
        ['[a-c]', 'b', true],
        ['[a-c]', 'd', false],
        ['[]]', ']', true],
        ['[!]]', 'a', true],
        ['[!]]', ']', false],
        ['\\*', '*', true],
        ['\\*', 'a', false],
        ['[', '[', true],
        ['a[', 'a[', true],
        ['*.kts', 'x/build.gradle.kts', true],
        ['[a-]', '-', true],
        ['[\\]]', ']', true],
        ['a*b*c', 'axxbyyc', true],
        ['a*b*c', 'axxbyy', false],
        ['.*', 'x/.y', false],
        ['*/.hidden/*', 'a/.hidden/build.gradle', true]]) {
    check(globs.matches(row[0], row[1]) == row[2],
            'pattern ' + row[0] + ' against ' + row[1] + ' should give ' + row[2])
}

// A build of buildSrc, nested or a run of its own, stops Gradle searching upward for settings in
// the form each line takes without a warning: 4.x and 5.x StartParameter.setSearchUpwards; 6.x,
// which warns on it, and 7.x, which lacks it, the internal setter Gradle's own buildSrc uses;
// 8.x and later nothing (they do not search upward from buildSrc). Rows: the version, the start
// parameter's methods, whether the search stays on.
loader.parseClass('''package standin
class StartParameterNone { boolean searching = true; List warned = [] }
class StartParameter4 extends StartParameterNone {
    void setSearchUpwards(boolean on) { searching = on }
}
class StartParameter6 extends StartParameterNone {
    void setSearchUpwards(boolean on) { warned.add('setSearchUpwards'); searching = on }
    void setSearchUpwardsWithoutDeprecationWarning(boolean on) { searching = on }
}
class StartParameter7 extends StartParameterNone {
    void setSearchUpwardsWithoutDeprecationWarning(boolean on) { searching = on }
}
''')
Class compat = scriptClasses(initScript, compiler, loader).KeloGradleCompat
for (List row in [
        ['4.4.1', 'StartParameter4', false],
        ['5.6.4', 'StartParameter4', false],
        ['6.9.4', 'StartParameter6', false],
        ['7.6.4', 'StartParameter7', false],
        ['8.0-rc-1', 'StartParameter7', true],
        ['8.5', 'StartParameterNone', true],
        ['9.1.0', 'StartParameterNone', true],
        ['unreadable', 'StartParameter6', false]]) {
    def parameter = make(row[1], [:])
    compat.newInstance(row[0]).stopUpwardSearch(parameter)
    check(parameter.searching == row[2] && parameter.warned.isEmpty(),
            'upward search on ' + row[0] + ': on ' + parameter.searching + ', warned ' + parameter.warned)
}

// The module Gradle selected and the versions asked for, and each artifact's classifier and
// extension: from the artifact's identifier where it names them (getName(), 4.4 on), else from
// the file's name (an identifier that names only its file).
loader.parseClass('''package standin
class ModuleId extends Id implements org.gradle.api.artifacts.component.ModuleComponentIdentifier {
    String group; String module; String version
}
class ArtifactName { String name; String classifier; String extension }
class NamedArtifactId { Object componentIdentifier; ArtifactName name }
class FileArtifactId { Object componentIdentifier; String fileName }
''')
Closure moduleId = { String g, String m, String v -> make('ModuleId', [displayName: g + ':' + m + ':' + v, group: g, module: m, version: v]) }
def agentId = moduleId('org.jacoco', 'org.jacoco.agent', '0.8.6')
for (List row in [
        ['4.4 to 9.x: named by the identifier', make('NamedArtifactId', [componentIdentifier: agentId,
                name: make('ArtifactName', [name: 'org.jacoco.agent', classifier: 'runtime', extension: 'jar'])]),
         'whatever.jar', [classifier: 'runtime', extension: 'jar']],
        ['4.4 to 9.x: no classifier', make('NamedArtifactId', [componentIdentifier: agentId,
                name: make('ArtifactName', [name: 'org.jacoco.agent', classifier: null, extension: 'zip'])]),
         'x.zip', [classifier: '', extension: 'zip']],
        ['a file named alone, with a classifier', make('FileArtifactId', [componentIdentifier: agentId]),
         'org.jacoco.agent-0.8.6-runtime.tar.gz', [classifier: 'runtime', extension: 'tar.gz']],
        ['a file named alone', make('FileArtifactId', [componentIdentifier: agentId]),
         'org.jacoco.agent-0.8.6.aar', [classifier: '', extension: 'aar']],
        ['a file of another name', make('FileArtifactId', [componentIdentifier: agentId]),
         'agent.jar', [classifier: '', extension: 'jar']]]) {
    Map got = compat.newInstance('4.4.1').artifactNameOf(row[1], new File('/m/' + row[2]))
    check(got == row[3], 'artifact name, ' + row[0] + ': ' + got)
}
Closure selectedRow = { ->
    def r = root()
    def core = make('Component', [id: moduleId('org.apache.logging.log4j', 'log4j-core', '2.19.0'),
                                  moduleVersion: [group: 'org.apache.logging.log4j', name: 'log4j-core', version: '2.1']])
    r.dependencies.add(make('Resolved', [requested: make('ModuleSelector', [displayName: 'log4j-core:2.0',
            group: 'org.apache.logging.log4j', module: 'log4j-core', version: '2.0']), from: r, selected: core]))
    r.dependencies.add(make('Resolved', [requested: make('ModuleSelector', [displayName: 'log4j-core:2.19.0',
            group: 'org.apache.logging.log4j', module: 'log4j-core', version: '2.19.0']), from: r, selected: core]))
    def config = make('Configuration4', [name: 'runtimeClasspath', root: r])
    Map stand = lookups()
    stand.artifactsOf = { c -> [[id: core.id, file: new File('/m/log4j-core-2.19.0.jar'), classifier: '', extension: 'jar']] }
    Map got = run(initScript, compiler, loader, '4.4.1', [config], stand, ['kelo.artifactFiles': 'true'])
    String want = 'module\t<dir>\t{"key":"org.apache.logging.log4j:log4j-core@2.1","configurations":' +
            '["runtimeClasspath"],"files":["/m/log4j-core-2.19.0.jar"],"licenses":[],"selected":' +
            '{"group":"org.apache.logging.log4j","name":"log4j-core","version":"2.19.0"},"requested":["2.0"],' +
            '"artifacts":[{"file":"/m/log4j-core-2.19.0.jar","classifier":"","extension":"jar"}]}'
    check(got.reported.readLines().contains(want), 'selected module: reported ' + got.reported)
}
selectedRow()
// A project without a resolvable configuration is still a project of the build: it reports itself.
Closure emptyRow = { ->
    Map got = run(initScript, compiler, loader, '4.4.1', [])
    check(got.doc == null, 'no configuration: document ' + got.doc)
    check(got.reported == 'gradle-project\t<dir>\t{"key":"org.example:p@3.0","path":":","group":' +
            '"org.example","name":"p","version":"3.0","buildFile":"build.gradle","dir":"<dir>"}\n',
            'no configuration: reported ' + got.reported)
}
emptyRow()
// The document's name is the agent's (-Dkelo.documentName): the script writes what it is told,
// and without it writes nothing and says which setting is missing.
for (List row in [
        ['the agent\'s name', 'kelo-dep-graph.json', ['kelo-dep-graph.json', 'run.report'], null],
        ['another name', 'graph.json', ['graph.json', 'run.report'], null],
        ['no name', null, [], 'org.gradle.api.GradleException: -Dkelo.documentName is not set'],
        ['an empty name', '', [], 'org.gradle.api.GradleException: -Dkelo.documentName is not set']]) {
    Map got = run(initScript, compiler, loader, '8.5', [healthy('Configuration8')], lookups(),
                  ['kelo.documentName': row[1]])
    check(got.files == row[2], 'document name, ' + row[0] + ': files ' + got.files)
    check(row[3] == null ? got.thrown == null : ('' + got.thrown).startsWith(row[3]),
            'document name, ' + row[0] + ': thrown ' + got.thrown)
}

if (!failures.isEmpty()) {
    failures.each { System.err.println('FAILED: ' + it) }
    System.exit(1)
}
println('init script checks passed')
