-- The shop cloud's tables. Tills reach them only through the functions of
-- 002_functions.sql: they hold no table rights, and row-level security is
-- forced on every table as a backstop. The owner of everything is
-- korvanta_owner, not a superuser; it bypasses row-level security so that
-- the functions keep their indexes (JSONB operators are not leakproof).

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'korvanta_owner') THEN
        CREATE ROLE korvanta_owner NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE BYPASSRLS;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'korvanta_till') THEN
        CREATE ROLE korvanta_till NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS;
    END IF;
END
$$;

CREATE SCHEMA korvanta AUTHORIZATION korvanta_owner;
REVOKE ALL ON SCHEMA korvanta FROM PUBLIC;
GRANT USAGE ON SCHEMA korvanta TO korvanta_till;

SET ROLE korvanta_owner;
-- Functions are callable by nobody until granted.
ALTER DEFAULT PRIVILEGES FOR ROLE korvanta_owner REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC;

-- How the owning shop of a document is found, by top-level collection:
-- 'shop': the second path segment; 'device': the "<store>_" prefix of the
-- second segment; 'token': the "storeId" field of the top document;
-- 'system': shared by every shop. A family not listed is 'shop'.
CREATE TABLE korvanta.families (
    name text COLLATE "C" PRIMARY KEY,
    kind text NOT NULL CHECK (kind IN ('shop', 'device', 'token', 'system'))
);
INSERT INTO korvanta.families(name, kind) VALUES
    ('deviceHealth', 'device'),
    ('deviceCommands', 'device'),
    ('accountingShares', 'token'),
    ('shopMemberJoins', 'token'),
    ('centralCatalogApproved', 'system'),
    ('centralCatalogSubmissions', 'system'),
    ('shopCatalogSeed', 'system'),
    ('systemSupportTickets', 'system');

-- One row per document. shop is '' for system documents.
CREATE TABLE korvanta.documents (
    path text COLLATE "C" PRIMARY KEY,
    parent text COLLATE "C" NOT NULL,
    id text COLLATE "C" NOT NULL,
    shop text COLLATE "C" NOT NULL,
    body jsonb NOT NULL,
    version bigint NOT NULL,
    created_at timestamptz NOT NULL,
    updated_at timestamptz NOT NULL,
    CHECK (path = parent || '/' || id)
);
CREATE UNIQUE INDEX documents_parent_id ON korvanta.documents (parent, id);

-- What each commit wrote, for listeners catching up; pruned after a day.
CREATE TABLE korvanta.changes (
    version bigint NOT NULL,
    shop text COLLATE "C" NOT NULL,
    path text COLLATE "C" NOT NULL,
    at timestamptz NOT NULL
);
CREATE INDEX changes_shop_version ON korvanta.changes (shop, version);
CREATE INDEX changes_at ON korvanta.changes (at);

-- One database login per till.
CREATE TABLE korvanta.tills (
    login name PRIMARY KEY,
    shop text COLLATE "C" NOT NULL CHECK (shop <> ''),
    owner boolean NOT NULL DEFAULT false,
    revoked boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now()
);

-- Commits already applied, so that a re-sent one is applied once.
CREATE TABLE korvanta.applied_commits (
    login name NOT NULL,
    client_id text COLLATE "C" NOT NULL,
    sequence bigint NOT NULL,
    version bigint NOT NULL,
    at timestamptz NOT NULL,
    PRIMARY KEY (login, client_id, sequence)
);
CREATE INDEX applied_commits_at ON korvanta.applied_commits (at);

-- A single row: the latest commit number (its lock orders the commits), the
-- newest version the change log no longer covers, and the secret the
-- channel names are derived from (LISTEN has no access control).
CREATE TABLE korvanta.state (
    singleton boolean PRIMARY KEY DEFAULT true CHECK (singleton),
    head bigint NOT NULL,
    pruned_through bigint NOT NULL,
    channel_secret bytea NOT NULL
);
INSERT INTO korvanta.state(head, pruned_through, channel_secret)
VALUES (0, 0, decode(replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', ''), 'hex'));

DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['families', 'documents', 'changes', 'tills', 'applied_commits', 'state'] LOOP
        EXECUTE format('ALTER TABLE korvanta.%I ENABLE ROW LEVEL SECURITY', t);
        EXECUTE format('ALTER TABLE korvanta.%I FORCE ROW LEVEL SECURITY', t);
        EXECUTE format('REVOKE ALL ON korvanta.%I FROM PUBLIC', t);
    END LOOP;
END
$$;

-- Backstop only: tills have no table rights. Should a right ever be granted
-- by mistake, a till still sees its own shop's rows and nothing else.
CREATE POLICY own_shop ON korvanta.documents TO korvanta_till
    USING (shop = (SELECT t.shop FROM korvanta.tills t WHERE t.login = session_user AND NOT t.revoked));
CREATE POLICY own_shop ON korvanta.changes TO korvanta_till
    USING (shop = (SELECT t.shop FROM korvanta.tills t WHERE t.login = session_user AND NOT t.revoked));

RESET ROLE;
