-- The shared record of calibrations on a PostgreSQL server: one row per calibration of every
-- station, keyed by its calibration id. trevalon-cal runs this file for `trevalon-cal server setup`;
-- a database administrator may run it instead, as the database's owner (a role that may also create
-- roles, or after making the two roles below by hand):
--
--     psql "service=trevalon" -v ON_ERROR_STOP=1 -f schema.sql
--
-- Running it again changes nothing. A later version of the file moves an older schema forward one
-- numbered step at a time (trevalon.schema_steps lists the steps applied) and refuses a schema newer
-- than it knows.
--
-- Roles (cluster-wide, NOLOGIN: grant them to the login roles):
--   trevalon_station  may forward its own calibrations through trevalon.forward_calibrations() and
--                     nothing else: no table privileges at all, so no update of a final row, no
--                     delete, no row of another login's. A row is its forwarding login's
--                     (forwarded_by); each station logs in as a role of its own.
--   trevalon_reader   may read every row (trevalon.calibrations, trevalon.calibration_documents).
--     GRANT trevalon_station TO station_07;   GRANT trevalon_reader TO quality;

BEGIN;
SET LOCAL client_min_messages = warning;
-- Two set-ups of one database at once take turns.
SELECT pg_advisory_xact_lock(7243190125);

DO $roles$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'trevalon_station') THEN
        CREATE ROLE trevalon_station NOLOGIN;
    END IF;
EXCEPTION WHEN duplicate_object OR unique_violation THEN
    NULL;  -- the set-up of another database of this server made it meanwhile
END
$roles$;

DO $roles$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'trevalon_reader') THEN
        CREATE ROLE trevalon_reader NOLOGIN;
    END IF;
EXCEPTION WHEN duplicate_object OR unique_violation THEN
    NULL;
END
$roles$;

CREATE SCHEMA IF NOT EXISTS trevalon;
REVOKE ALL ON SCHEMA trevalon FROM PUBLIC;

CREATE TABLE IF NOT EXISTS trevalon.schema_steps (
    version integer PRIMARY KEY,
    applied_at timestamptz NOT NULL DEFAULT now()
);

DO $steps$
DECLARE
    known CONSTANT integer := 1;  -- the newest step of this file
    current integer;
BEGIN
    SELECT coalesce(max(version), 0) INTO current FROM trevalon.schema_steps;
    IF current > known THEN
        RAISE EXCEPTION 'the shared record is at schema version %, newer than this file knows (%)', current, known
            USING ERRCODE = 'feature_not_supported';
    END IF;

    IF current < 1 THEN
        -- Step 1: the calibration result as a row. Per-channel values are arrays indexed by channel
        -- (1 left, 2 right); a measurement's values are null when nothing was measured.
        CREATE TABLE trevalon.calibrations (
            calibration_id uuid PRIMARY KEY,
            command text NOT NULL,
            product_name text NOT NULL DEFAULT '',
            serial_number text NOT NULL DEFAULT '',
            unit_id text NOT NULL DEFAULT '',
            device_identity text NOT NULL DEFAULT '',
            firmware text NOT NULL DEFAULT '',
            simulated boolean NOT NULL,
            station text NOT NULL,
            operator_name text NOT NULL DEFAULT '',
            software_version text NOT NULL DEFAULT '',
            start_time timestamptz NOT NULL,
            end_time timestamptz,
            limits jsonb,               -- {"max_offset": N, "max_standard_deviation": X}
            input_range integer,
            range_confirmed boolean,
            sample_rate integer,
            frames bigint,
            mean double precision[],
            offsets integer[],
            standard_deviation double precision[],
            minimum integer[],
            maximum integer[],
            full_scale boolean[],
            checks jsonb,               -- per channel: [{"name", "value", "limit", "pass"}, ...]
            verdict text[],             -- 'PASS', 'FAIL', '' (not judged)
            as_found integer[],
            intended integer[],
            as_left integer[],
            written boolean[] NOT NULL,
            outcome text NOT NULL,
            detail text NOT NULL DEFAULT '',
            previous_state text NOT NULL DEFAULT '',
            station_row_id bigint NOT NULL DEFAULT 0,  -- the row's number in the station's own record
            forwarded_by name NOT NULL,                -- the login that forwarded it: its owner
            forwarded_at timestamptz NOT NULL,
            completed_at timestamptz,                  -- when the server got the final state
            CONSTRAINT outcome_known
                CHECK (outcome IN ('measured', 'stored', 'failed', 'interrupted', 'in_progress')),
            CONSTRAINT two_channels CHECK (
                cardinality(written) = 2
                AND coalesce(cardinality(mean), 2) = 2 AND coalesce(cardinality(offsets), 2) = 2
                AND coalesce(cardinality(standard_deviation), 2) = 2
                AND coalesce(cardinality(minimum), 2) = 2 AND coalesce(cardinality(maximum), 2) = 2
                AND coalesce(cardinality(full_scale), 2) = 2 AND coalesce(cardinality(verdict), 2) = 2
                AND coalesce(cardinality(as_found), 2) = 2 AND coalesce(cardinality(intended), 2) = 2
                AND coalesce(cardinality(as_left), 2) = 2),
            CONSTRAINT final_is_complete CHECK ((outcome = 'in_progress') = (completed_at IS NULL))
        );
        CREATE INDEX calibrations_by_unit
            ON trevalon.calibrations ((coalesce(nullif(unit_id, ''), serial_number)), start_time);
        CREATE INDEX calibrations_by_time ON trevalon.calibrations (start_time, calibration_id);
        INSERT INTO trevalon.schema_steps (version) VALUES (1);
    END IF;
END
$steps$;

-- Each row as the document a station forwards: the same keys, times in UTC with milliseconds.
CREATE OR REPLACE VIEW trevalon.calibration_documents AS
SELECT c.calibration_id, c.start_time,
       coalesce(nullif(c.unit_id, ''), c.serial_number) AS unit,
       to_jsonb(c) - 'forwarded_at' - 'completed_at'
           || jsonb_build_object(
                  'start_time', to_char(c.start_time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
                  'end_time', coalesce(to_char(c.end_time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), ''))
           AS document
FROM trevalon.calibrations c;

-- Forwards a batch (a JSON array of calibration documents) in the caller's one transaction. Each
-- row is added, or, while the server's row is its caller's and still in progress, replaced by the
-- newer state; a final row never changes again. Says per row: 'added', 'completed' (the server's
-- in-progress row now holds the state sent), 'kept' (the server's row is final already: the state
-- sent changes nothing) or 'not_yours' (another login forwarded this calibration id).
CREATE OR REPLACE FUNCTION trevalon.forward_calibrations(batch jsonb)
RETURNS TABLE (forwarded_id uuid, forward_result text)
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
AS $forward$
DECLARE
    item jsonb;
    incoming trevalon.calibrations;
    added boolean;
    owner name;
BEGIN
    IF jsonb_typeof(batch) IS DISTINCT FROM 'array' THEN
        RAISE EXCEPTION 'a batch is a JSON array of calibrations' USING ERRCODE = 'invalid_parameter_value';
    END IF;
    FOR item IN SELECT value FROM jsonb_array_elements(batch) LOOP
        -- An end time of '' is a calibration that has not ended.
        IF item->>'end_time' = '' THEN
            item := item - 'end_time';
        END IF;
        incoming := jsonb_populate_record(NULL::trevalon.calibrations,
                                          item - 'forwarded_by' - 'forwarded_at' - 'completed_at');
        incoming.forwarded_by := session_user;
        incoming.forwarded_at := now();
        incoming.completed_at := CASE WHEN incoming.outcome = 'in_progress' THEN NULL ELSE now() END;

        INSERT INTO trevalon.calibrations AS c SELECT (incoming).*
        ON CONFLICT (calibration_id) DO UPDATE SET
            command = excluded.command, product_name = excluded.product_name,
            serial_number = excluded.serial_number, unit_id = excluded.unit_id,
            device_identity = excluded.device_identity, firmware = excluded.firmware,
            simulated = excluded.simulated, station = excluded.station,
            operator_name = excluded.operator_name, software_version = excluded.software_version,
            start_time = excluded.start_time, end_time = excluded.end_time, limits = excluded.limits,
            input_range = excluded.input_range, range_confirmed = excluded.range_confirmed,
            sample_rate = excluded.sample_rate, frames = excluded.frames, mean = excluded.mean,
            offsets = excluded.offsets, standard_deviation = excluded.standard_deviation,
            minimum = excluded.minimum, maximum = excluded.maximum, full_scale = excluded.full_scale,
            checks = excluded.checks, verdict = excluded.verdict, as_found = excluded.as_found,
            intended = excluded.intended, as_left = excluded.as_left, written = excluded.written,
            outcome = excluded.outcome, detail = excluded.detail,
            previous_state = excluded.previous_state, station_row_id = excluded.station_row_id,
            forwarded_at = excluded.forwarded_at, completed_at = excluded.completed_at
        WHERE c.outcome = 'in_progress' AND c.forwarded_by = excluded.forwarded_by
        RETURNING (c.xmax = 0) INTO added;

        forwarded_id := incoming.calibration_id;
        IF FOUND THEN
            forward_result := CASE WHEN added THEN 'added' ELSE 'completed' END;
        ELSE
            SELECT c.forwarded_by INTO owner FROM trevalon.calibrations c
            WHERE c.calibration_id = incoming.calibration_id;
            forward_result := CASE WHEN owner = session_user THEN 'kept' ELSE 'not_yours' END;
        END IF;
        RETURN NEXT;
    END LOOP;
END
$forward$;

REVOKE ALL ON ALL TABLES IN SCHEMA trevalon FROM PUBLIC;
REVOKE ALL ON FUNCTION trevalon.forward_calibrations(jsonb) FROM PUBLIC;
GRANT USAGE ON SCHEMA trevalon TO trevalon_station, trevalon_reader;
GRANT SELECT ON trevalon.schema_steps TO trevalon_station, trevalon_reader;
GRANT EXECUTE ON FUNCTION trevalon.forward_calibrations(jsonb) TO trevalon_station;
GRANT SELECT ON trevalon.calibrations, trevalon.calibration_documents TO trevalon_reader;

COMMIT;
