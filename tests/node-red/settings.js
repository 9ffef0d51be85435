// Node-RED's settings for the tests of docs/examples' flows: the editor and
// admin API on loopback only, a user folder of the test's own, and nothing
// that reaches outside (no telemetry or update check, no module installs,
// no palette catalogue, no tours).

module.exports = {
    uiHost: "127.0.0.1",
    uiPort: Number(process.env.OLVANE_NODE_RED_PORT),
    userDir: process.env.OLVANE_NODE_RED_USER_DIR,
    flowFile: "flows.json",
    credentialSecret: false,
    telemetry: {enabled: false, updateNotification: false},
    diagnostics: {enabled: false, ui: false},
    runtimeState: {enabled: false, ui: false},
    externalModules: {
        autoInstall: false,
        palette: {allowInstall: false, allowUpdate: false, allowUpload: false},
        modules: {allowInstall: false},
    },
    functionExternalModules: false,
    editorTheme: {tours: false, palette: {catalogues: []}, projects: {enabled: false}},
    logging: {console: {level: "info", metrics: false, audit: false}},
};
