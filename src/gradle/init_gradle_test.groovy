// Runs the init script's graph and report steps on stand-ins that behave as newer Gradle's
// resolved and lenient configurations do, for what the installed Gradle cannot show. Usage:
//   groovy init_gradle_test.groovy path/to/init.gradle
// Exits non-zero with the failed checks.

import org.codehaus.groovy.control.CompilerConfiguration
import org.codehaus.groovy.control.customizers.ImportCustomizer

// The script is compiled as Gradle compiles it, against the two Gradle types it names.
GroovyClassLoader loader = new GroovyClassLoader(getClass().classLoader)
loader.parseClass('package org.gradle.api; class GradleException extends RuntimeException { ' +
        'GradleException(String m) { super(m) } }')
loader.parseClass('package org.gradle.api; interface Action<T> { void execute(T t) }')
CompilerConfiguration compiler = new CompilerConfiguration()
compiler.addCompilationCustomizers(new ImportCustomizer().addStarImports('org.gradle.api'))

failures = []

void check(boolean ok, String what) {
    if (!ok) {
        failures.add(what)
    }
}

// A resolved module: key parts and children.
Expando module(String group, String name, String version, List children = []) {
    return new Expando(moduleGroup: group, moduleName: name, moduleVersion: version,
            children: new LinkedHashSet(children))
}

// A configuration as Gradle 8 and 9 give it: resolving never throws; hasError() tells of a
// failure, the lenient view lists only the dependencies that failed one by one, and
// rethrowFailure() throws the failure of the whole graph.
Expando configuration(String name, List firstLevel, List unresolved, Exception failure) {
    Expando lenient = new Expando(firstLevelModuleDependencies: new LinkedHashSet(firstLevel),
            unresolvedModuleDependencies: new LinkedHashSet(unresolved))
    Expando resolved = new Expando(firstLevelModuleDependencies: new LinkedHashSet(firstLevel),
            lenientConfiguration: lenient)
    resolved.hasError = { -> failure != null }
    resolved.rethrowFailure = { -> if (failure != null) { throw failure } }
    return new Expando(name: name, canBeResolved: true, resolvedConfiguration: resolved)
}

Map run(File initScript, CompilerConfiguration compiler, GroovyClassLoader loader, List configs) {
    StringWriter printed = new StringWriter()
    Binding binding = new Binding()
    binding.setVariable('out', new PrintWriter(printed, true))
    Script script = new GroovyShell(loader, binding, compiler).parse(initScript)
    File dir = File.createTempDir()
    try {
        script.writeProjectGraph(new Expando(name: 'p', configurations: configs), dir)
        File doc = new File(dir, 'kelo-dep-graph.json')
        return [printed: printed.toString(), doc: doc.exists() ? doc.getText('UTF-8') : null]
    } finally {
        dir.deleteDir()
    }
}

File initScript = new File(args[0])
Expando api = module('org.example', 'api', '1.0')
Expando impl = module('org.example', 'impl', '2.0', [api])
Exception conflict = new RuntimeException(
        'Could not resolve all dependencies for configuration \':runtimeClasspath\'.',
        new RuntimeException('Conflict found for module \'org.example:api\': 1.0 and 1.1'))

// A version conflict under failOnVersionConflict: the whole configuration failed and is named,
// with its cause; what did resolve is still graphed.
Map r = run(initScript, compiler, loader, [
        configuration('compileClasspath', [impl], [], null),
        configuration('runtimeClasspath', [impl], [], conflict)])
check(r.printed.contains('\n Unresolved Dependencies Detected:\nruntimeClasspath -> ' +
        '(configuration not resolved: Could not resolve all dependencies for configuration ' +
        '\':runtimeClasspath\'. > Conflict found for module \'org.example:api\': 1.0 and 1.1)\n'),
        'conflict reported: ' + r.printed)
check(!r.printed.contains('All dependencies resolved successfully.'), 'no success line: ' + r.printed)
check(!r.printed.contains('compileClasspath ->'), 'healthy configuration not reported')
check(r.doc == '{"directed":true,"multigraph":false,"graph":{},"nodes":[' +
        '{"id":"org.example:impl@2.0","direct":true},{"id":"org.example:api@1.0"}],' +
        '"links":[{"source":"org.example:impl@2.0","target":"org.example:api@1.0"}]}',
        'graph of what resolved: ' + r.doc)

// Dependencies that failed one by one are listed as before, not also as a failed configuration.
Expando missing = new Expando(selector: 'com.example:absent:1.0',
        problem: new RuntimeException('Could not find com.example:absent:1.0.'))
r = run(initScript, compiler, loader, [configuration('runtimeClasspath', [api], [missing],
        new RuntimeException('Could not resolve all dependencies.'))])
check(r.printed.contains('\n Unresolved Dependencies Detected:\nruntimeClasspath -> ' +
        'com.example:absent:1.0 (Could not find com.example:absent:1.0.)\n'), 'missing: ' + r.printed)
check(!r.printed.contains('configuration not resolved'), 'not reported twice: ' + r.printed)

// Nothing failed: the success line.
r = run(initScript, compiler, loader, [configuration('runtimeClasspath', [api], [], null)])
check(r.printed.contains('\n All dependencies resolved successfully.\n'), 'success: ' + r.printed)

// Projects without a build file are left out by KELO_EXCLUDE_PATHS as the agent leaves out
// build files, with fnmatch(3) without flags; each row's answer is the C library's.
Script globs = new GroovyShell(loader, new Binding(), compiler).parse(initScript)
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
    check(globs.keloGlobMatches(row[0], 0, row[1], 0) == row[2],
            'pattern ' + row[0] + ' against ' + row[1] + ' should give ' + row[2])
}

if (!failures.isEmpty()) {
    failures.each { System.err.println('FAILED: ' + it) }
    System.exit(1)
}
println('init script checks passed')
